#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/MediaSample.h"

namespace quill {

// Hands the newest converted frame of a cast from the PipeWire thread to the
// thread that paces the video, and tells that thread when the cast failed or
// the recording stops. Only the newest frame is kept: one that was not taken
// in time is replaced.
class CastMailbox {
public:
    using Clock = std::chrono::steady_clock;

    struct Taken {
        std::shared_ptr<const NV12Image> image;  // the newest frame, or none when nothing new came
        std::optional<std::string> failure;      // the cast cannot go on
        bool stopped = false;
        std::vector<std::string> warnings;      // for the host, in the order they came
    };

    void post(std::shared_ptr<const NV12Image> image);
    void fail(std::string why);  // the first failure is kept
    void warn(std::string message);
    void stop();
    // Frames posted so far.
    uint64_t posted();

    // Waits until something new is there (a frame newer than the last one
    // taken, a warning, a failure, the stop) or the deadline passes, then takes it.
    Taken waitUntil(Clock::time_point deadline);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::shared_ptr<const NV12Image> newest_;  // under lock_
    std::optional<std::string> failure_;       // under lock_
    bool stopped_ = false;                     // under lock_
    std::vector<std::string> warnings_;        // under lock_
    uint64_t posted_ = 0;                      // under lock_
};

}  // namespace quill
