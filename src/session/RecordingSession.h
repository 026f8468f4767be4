#pragma once
#include "model/RecordConfig.h"
#include "platform/Platform.h"

namespace quill {

class OutputDirectory;
class Reporter;
class StopSignal;

// One `record` command from the permission check to the manifest.
class RecordingSession {
public:
    RecordingSession(RecordConfig config, Platform& platform, StopSignal& stopSignal, Reporter& reporter);
    // Returns after "stopped"; throws the error that ends the recording.
    void run();

private:
    // Everything after the output directory; `recorded` turns true once the
    // recording has started.
    void record(OutputDirectory& output, bool& recorded);

    RecordConfig config_;
    Platform& platform_;
    StopSignal& stopSignal_;
    Reporter& reporter_;
};

}  // namespace quill
