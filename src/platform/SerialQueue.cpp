#include "platform/SerialQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include "base/Deadline.h"
#include "platform/DueWork.h"
#include "base/ThreadName.h"

namespace quill {

// Everything the queue's thread touches. The thread holds its own reference,
// so a queue destroyed by its own work leaves the thread a valid state to
// finish with.
struct SerialQueue::State {
    explicit State(std::string l) : label(std::move(l)) {}

    const std::string label;
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by lock:
    std::deque<Work> ready;
    DelayedWork delayed;
    bool ending = false;

    void loop() {
        setThreadName(label);
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            auto now = Clock::now();
            promoteDueWork(delayed, ready, now);
            if (!ready.empty()) {
                Work work = std::move(ready.front());
                ready.pop_front();
                guard.unlock();
                work();
                work = nullptr;  // release captures outside the lock
                guard.lock();
                continue;
            }
            if (ending) break;
            if (delayed.empty()) {
                wake.wait(guard);
            } else {
                // A copy: wait_until reads its deadline again after waking.
                const auto deadline = delayed.begin()->first;
                wake.wait_until(guard, deadline);
            }
        }
        // Delayed work that never became due is released here, outside the lock.
        auto dropped = std::move(delayed);
        guard.unlock();
    }
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>(std::move(label))) {
    thread_ = std::thread([state = state_] { state->loop(); });
    threadId_ = thread_.get_id();
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->ending = true;
        state_->wake.notify_all();
    }
    if (isCurrent()) thread_.detach();
    else thread_.join();
}

const std::string& SerialQueue::label() const { return state_->label; }

void SerialQueue::async(Work work) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->ready.push_back(std::move(work));
    state_->wake.notify_one();
}

void SerialQueue::asyncAt(Clock::time_point when, Work work) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->delayed.emplace(when, std::move(work));
    state_->wake.notify_one();
}

void SerialQueue::asyncAfter(double seconds, Work work) { asyncAt(deadlineAfter(seconds), std::move(work)); }

void SerialQueue::sync(const Work& work) {
    if (isCurrent()) {
        work();
        return;
    }
    // Shared with the queued item, which may still be unlocking when the
    // caller has seen `done` and returned.
    struct Completion {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;            // guarded by lock
        std::exception_ptr error;     // written before done is set
    };
    auto completion = std::make_shared<Completion>();
    async([completion, &work] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> guard(completion->lock);
        completion->error = error;
        completion->done = true;
        completion->finished.notify_one();
    });
    std::unique_lock<std::mutex> guard(completion->lock);
    completion->finished.wait(guard, [&] { return completion->done; });
    if (completion->error) std::rethrow_exception(completion->error);
}

}  // namespace quill
