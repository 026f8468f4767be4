#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quill {

// One-shot latch that ends a recording: raised by "stop" or the end of
// standard input, or by a screen recorder that cannot go on. Once raised it
// stays raised.
class StopSignal {
public:
    // `inputFd` is what listenOnStdin reads: standard input, or a pipe in tests.
    explicit StopSignal(int inputFd = 0) : inputFd_(inputFd) {}
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    static StopSignal& shared();

    // Starts the detached standard-input reader (on the input descriptor
    // given at construction) and returns at once.
    void listenOnStdin();
    // The same on any readable descriptor (tests use a pipe). The reader
    // shares the latch's state, so it may outlive this object.
    void listen(int fd);

    void fire();
    bool fired() const;
    // Returns once the signal has been raised (at once if it already has).
    // Any number of threads may wait.
    void wait();
    // Like wait, but gives up after `seconds`; returns whether it fired.
    bool waitFor(double seconds);

    // Runs an action when the latch is raised, on the raising thread, for as
    // long as the watch is kept. Once its destructor returns, the action is
    // not running and never will. The action must not touch the latch.
    class Watch;
    // Starts watching; runs `action` at once, on this thread, when the latch
    // is already raised.
    [[nodiscard]] Watch whenFired(std::function<void()> action);

    // The reader's line test: "stop" after trimming white space and line
    // breaks (the Unicode sets, so a no-break space or a trailing carriage
    // return is trimmed too).
    static bool isStopLine(const std::string& line);

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool fired = false;  // guarded by lock; never set back
        std::map<uint64_t, std::function<void()>> actions;  // guarded by lock
        uint64_t nextAction = 0;                             // guarded by lock
        void fire();
    };

public:
    class Watch {
    public:
        Watch(std::shared_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
        ~Watch();
        Watch(Watch&& other) noexcept : state_(std::move(other.state_)), id_(other.id_) {}
        Watch& operator=(Watch&&) = delete;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        std::shared_ptr<State> state_;  // null: nothing to end
        uint64_t id_;
    };

private:
    int inputFd_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quill
