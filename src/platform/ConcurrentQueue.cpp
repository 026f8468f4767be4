#include "platform/ConcurrentQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/Deadline.h"
#include "platform/DueWork.h"
#include "base/ThreadName.h"

namespace quill::ConcurrentQueue {
namespace {

using Clock = std::chrono::steady_clock;

// Workers that always exist: enough for the time-outs and a couple of short
// blocking waits without starting a thread.
constexpr int kCoreWorkers = 4;
// Work that blocks (the fallback recorder's start wait, device start-up) must
// not hold back a time-out that falls due meanwhile, so the pool adds a worker
// whenever work waits and none is idle, up to this many.
constexpr int kMaxWorkers = 64;
// A worker beyond the core ends after this long without work.
constexpr auto kIdleRetirement = std::chrono::seconds(10);

struct Pool {
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by lock:
    std::deque<Work> ready;
    DelayedWork delayed;
    int workers = 0;
    int idle = 0;  // workers waiting for work

    Pool() {
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < kCoreWorkers; ++i) spawnLocked();
    }

    void spawnLocked() {
        ++workers;
        std::thread([this] { work(); }).detach();
    }

    // Lock held, work waiting: wake an idle worker, or add one when all are
    // busy. A new deadline wakes every idle worker, since each of them may be
    // sleeping until a later one.
    void dispatchLocked(bool newDeadline) {
        if (idle == 0) {
            if (workers < kMaxWorkers) spawnLocked();
        } else if (newDeadline) {
            wake.notify_all();
        } else {
            wake.notify_one();
        }
    }

    void work() {
        setThreadName("quill.worker");
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            auto now = Clock::now();
            promoteDueWork(delayed, ready, now);
            if (!ready.empty()) {
                Work item = std::move(ready.front());
                ready.pop_front();
                if (!ready.empty() || !delayed.empty()) dispatchLocked(false);
                guard.unlock();
                item();
                item = nullptr;  // release captures outside the lock
                guard.lock();
                continue;
            }
            ++idle;
            bool timedOut = false;
            if (!delayed.empty()) {
                // A copy: wait_until reads its deadline again after waking,
                // and another worker may have run and erased that entry.
                const auto deadline = delayed.begin()->first;
                wake.wait_until(guard, deadline);
            } else if (workers > kCoreWorkers) {
                timedOut = wake.wait_for(guard, kIdleRetirement) == std::cv_status::timeout;
            } else {
                wake.wait(guard);
            }
            --idle;
            if (timedOut && ready.empty() && delayed.empty() && workers > kCoreWorkers) {
                --workers;
                return;
            }
        }
    }
};

Pool& pool() {
    static Pool* instance = new Pool();  // never destroyed: workers run until exit
    return *instance;
}

}  // namespace

void async(Work work) {
    auto& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    p.ready.push_back(std::move(work));
    p.dispatchLocked(false);
}

void asyncAfter(double seconds, Work work) {
    auto& p = pool();
    auto when = deadlineAfter(seconds);
    std::lock_guard<std::mutex> guard(p.lock);
    p.delayed.emplace(when, std::move(work));
    p.dispatchLocked(true);
}

}  // namespace quill::ConcurrentQueue
