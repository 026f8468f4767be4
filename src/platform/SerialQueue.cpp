#include "platform/SerialQueue.h"

#include <future>

#include "platform/ThreadName.h"

namespace quill {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { loop(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (isCurrent()) thread_.detach();
        else thread_.join();
    }
}

void SerialQueue::async(Work work) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ready_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::asyncAt(Clock::time_point when, Work work) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        delayed_.emplace(when, std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::asyncAfter(double seconds, Work work) {
    asyncAt(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
            std::move(work));
}

void SerialQueue::sync(const Work& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

void SerialQueue::loop() {
    setThreadName(label_);
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        auto now = Clock::now();
        while (!delayed_.empty() && delayed_.begin()->first <= now) {
            ready_.push_back(std::move(delayed_.begin()->second));
            delayed_.erase(delayed_.begin());
        }
        if (!ready_.empty()) {
            Work work = std::move(ready_.front());
            ready_.pop_front();
            guard.unlock();
            work();
            work = nullptr;  // release captures outside the lock
            guard.lock();
            continue;
        }
        if (ending_) return;
        if (delayed_.empty()) wake_.wait(guard);
        else wake_.wait_until(guard, delayed_.begin()->first);
    }
}

}  // namespace quill
