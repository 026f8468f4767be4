#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quill {

// A labelled serial queue: one thread, named after the label, runs the work in
// FIFO order. Delayed work runs on the same thread once it is due. The
// destructor runs what is already queued (not delayed work that is not due),
// then joins the thread; destroyed from its own thread (by work it runs), it
// lets the thread finish on its own instead.
class SerialQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Work = std::function<void()>;

    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;
    void async(Work work);
    void asyncAt(Clock::time_point when, Work work);
    void asyncAfter(double seconds, Work work);
    // Runs work on the queue and waits for it; inline when called on the queue.
    // An exception thrown by the work is rethrown here.
    void sync(const Work& work);
    // Waits until everything queued before this call has run.
    void drain() { sync([] {}); }
    bool isCurrent() const { return std::this_thread::get_id() == threadId_; }

private:
    struct State;
    std::shared_ptr<State> state_;  // shared with the queue's thread
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace quill
