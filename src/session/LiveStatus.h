#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/SoundLevel.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "session/DiskRunway.h"

namespace quill {

class Reporter;

// What a host sees while sound is captured, on a thread of its own
// ("quill.status"), from `start` to `stop`:
// - with `levels`, ten times a second {"type":"levels","systemAudio":P,"mic":P}:
//   each track's peak over the last tenth of a second in dBFS;
// - with `status`, once a second {"type":"status","seconds":S,"bytes":B,
//   "droppedFrames":D,"levels":{...}}: the recorded seconds, the bytes the
//   files hold, the screen frames lost so far and each track's peak over the
//   last second;
// - once a second, when the recording's figures are given, the free space
//   of the output directory's file system against the files' growth: one
//   warning, once, when it would last less than five minutes.
// Only the tracks given a meter are in the lines.
class LiveStatus {
public:
    struct Sources {
        std::shared_ptr<PeakHold> systemAudio;  // null: not captured
        std::shared_ptr<PeakHold> mic;
        // Absent for a check without a recording.
        std::function<double()> recordedSeconds;
        std::function<int64_t()> framesLost;
        std::function<int64_t()> bytesWritten;
        std::function<std::optional<int64_t>()> freeSpace;
    };
    struct Options {
        bool levels = false;
        bool status = false;
        double tick = 0.1;  // seconds between level lines; status lines every ten ticks
    };
    static constexpr int kTicksPerSecond = 10;
    static constexpr const char* kLowDiskWarning = "Less than 5 minutes of disk space left for this recording.";

    LiveStatus(Sources sources, Options options, Reporter& reporter);
    // Stops the ticks if they still run.
    ~LiveStatus();
    LiveStatus(const LiveStatus&) = delete;
    LiveStatus& operator=(const LiveStatus&) = delete;

    // The first lines come a tick and a second from now.
    void start();
    // Returns once no line is being written and none will be.
    void stop();

private:
    void tick();
    nlohmann::json levels(PeakHold::Reader reader);

    Sources sources_;
    const Options options_;
    Reporter& reporter_;
    // On the queue's thread.
    int64_t ticks_ = 0;
    DiskRunway runway_;

    SerialQueue queue_{"quill.status"};
    std::unique_ptr<RepeatingTimer> timer_;  // declared after the queue: it goes first
};

}  // namespace quill
