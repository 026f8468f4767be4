#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quill {

// A labelled serial queue: one thread, named after the label, runs the work in
// FIFO order. Delayed work runs on the same thread once it is due. The
// destructor runs what is already queued (not delayed work that is not due),
// then joins the thread.
class SerialQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Work = std::function<void()>;

    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    void async(Work work);
    void asyncAt(Clock::time_point when, Work work);
    void asyncAfter(double seconds, Work work);
    // Runs work on the queue and waits for it; inline when called on the queue.
    void sync(const Work& work);
    // Waits until everything queued before this call has run.
    void drain() { sync([] {}); }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop();

    std::string label_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Work> ready_;
    std::multimap<Clock::time_point, Work> delayed_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace quill
