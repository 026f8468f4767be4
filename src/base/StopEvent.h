#pragma once
#include <atomic>
#include <chrono>

namespace quill {

// A one-way latch that a capture thread waits on together with its X
// connection: an eventfd that becomes readable for good once raised, so one
// poll() wakes for either.
class StopEvent {
public:
    using Clock = std::chrono::steady_clock;

    StopEvent();  // throws PlatformError when no eventfd can be made
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    void raise();
    bool isRaised() const { return raised_.load(); }
    // Readable for good once raised: for a poll() over more descriptors.
    int descriptor() const { return fd_; }
    // Waits until the latch is raised, `otherFd` (when not negative) has
    // something to read, or `deadline` passes. True when raised.
    bool waitUntil(Clock::time_point deadline, int otherFd = -1) const;

private:
    int fd_ = -1;
    std::atomic<bool> raised_{false};
};

}  // namespace quill
