#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/RecordConfig.h"
#include "platform/CaptureDevices.h"
#include "platform/SystemAudio.h"

namespace quill {

class Reporter;
class StopSignal;

// The `levels` command: the sound sources a recording would open, opened the
// same way (the microphone by its unique id or its name, in its own format;
// the computer's sound at the recording's rate and channels), measured
// without being recorded: "levels" lines ten times a second until the stop
// latch is raised, then "stopped". Nothing is written to any file.
class LevelCheck {
public:
    LevelCheck(LevelsConfig config, SystemAudioSource* systemAudio, CaptureDeviceProvider& devices,
               StopSignal& stopSignal, Reporter& reporter);
    // Returns after "stopped". Throws HelperError or PlatformError when a
    // source cannot be opened, or when one fails while it is measured.
    void run();

    // The format the computer's sound is captured in, as for a recording.
    static constexpr int kSystemAudioRate = 48000;
    static constexpr int kSystemAudioChannels = 2;

private:
    void failed(const std::string& description);

    LevelsConfig config_;
    SystemAudioSource* systemAudio_;
    CaptureDeviceProvider& devices_;
    StopSignal& stopSignal_;
    Reporter& reporter_;
    std::mutex lock_;
    std::optional<std::string> failure_;  // guarded by lock_: the first source that failed
};

}  // namespace quill
