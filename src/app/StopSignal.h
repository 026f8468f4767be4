#pragma once
#include <condition_variable>
#include <mutex>

namespace quill {

// One-shot latch that ends a recording: raised by "stop" or the end of
// standard input, or by a screen recorder that cannot go on. Once raised it
// stays raised.
class StopSignal {
public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    static StopSignal& shared();

    // Starts the detached standard-input reader and returns at once.
    void listenOnStdin();
    // The same on any readable descriptor (tests use a pipe).
    void listen(int fd);

    void fire();
    bool fired() const;
    // Returns once the signal has been raised (at once if it already has).
    void wait();
    // Like wait, but gives up after `seconds`; returns whether it fired.
    bool waitFor(double seconds);

    // The reader's line test: "stop" after trimming white space.
    static bool isStopLine(const std::string& line);

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool fired_ = false;
};

}  // namespace quill
