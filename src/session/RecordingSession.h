#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/SoundLevel.h"
#include "model/InputEventJSON.h"
#include "model/RecordConfig.h"
#include "platform/ContentProvider.h"
#include "platform/Platform.h"
#include "session/SourceResolution.h"

namespace quill {

class DeviceRecorder;
class InputMonitor;
class LiveStatus;
class OutputDirectory;
class Reporter;
class ScreenCapturing;
class StopSignal;
class SyncedFiles;

// How long a recording waits for what it cannot hurry.
struct SessionTimeouts {
    double content = 4.0;  // the content query's answer, before the fallback path is taken
    double camera = 8.0;   // a configured camera's first frame, before the start goes on without it
    double sync = 1.0;     // between two rounds that bring the files to the disk
};

// One `record` command from the permission check to the manifest. The stop
// latch is raised by whoever owns it (the host's "stop", a recorder that
// cannot go on); the session only waits for it.
class RecordingSession {
public:
    RecordingSession(RecordConfig config, Platform& platform, StopSignal& stopSignal, Reporter& reporter,
                     SessionTimeouts timeouts = {});
    ~RecordingSession();
    // Returns after "stopped"; throws the error that ends the recording.
    void run();

private:
    // What the recording is of and where its files go.
    struct Plan {
        std::filesystem::path directory;
        std::optional<ShareableContent> content;  // absent: the fallback path
        SourceResolution source;
        double scale = 1;
        int fps = 0;
        int width = 0;
        int height = 0;
        std::filesystem::path file(const char* name) const { return directory / name; }
    };
    // The running recording.
    struct Recorders {
        std::unique_ptr<ScreenCapturing> screen;
        std::shared_ptr<DeviceRecorder> devices;
        std::unique_ptr<InputMonitor> monitor;
        std::shared_ptr<PeakHold> systemAudioMeter;  // the sound tracks' peaks, where recorded
        std::shared_ptr<PeakHold> micMeter;
        std::unique_ptr<LiveStatus> live;  // status and level lines, the low-disk warning
        double startTime = 0;
        int tracks = 0;                    // the media files asked for
    };
    // What stopping left.
    struct Stopped {
        double stopTime = 0;
        std::vector<InputEventJSON> events;
        std::optional<Point> bubbleCenter;
    };

    Plan resolve(const std::filesystem::path& directory);
    Recorders buildRecorders(const Plan& plan, OutputDirectory& output, AssetWriterFactory& writers);
    void start(const Plan& plan, Recorders& recorders, OutputDirectory& output);
    // Seconds recorded since "started": the time line the files hold.
    double recordedSeconds(const Recorders& recorders) const;
    Stopped stop(Recorders& recorders, OutputDirectory& output);
    void saveManifest(const Plan& plan, const Recorders& recorders, const Stopped& stopped, SyncedFiles& synced);

    RecordConfig config_;
    Platform& platform_;
    StopSignal& stopSignal_;
    Reporter& reporter_;
    const SessionTimeouts timeouts_;
};

}  // namespace quill
