#include "platform/ConcurrentQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ThreadName.h"

namespace quill::ConcurrentQueue {
namespace {

using Clock = std::chrono::steady_clock;

// Enough workers for the few waits that may block one (the 2-second start
// wait of the fallback recorder, device start-up) plus the time-outs.
constexpr int kWorkers = 4;

struct Pool {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Work> ready;
    std::multimap<Clock::time_point, Work> delayed;

    Pool() {
        for (int i = 0; i < kWorkers; ++i) std::thread([this] { work(); }).detach();
    }

    void work() {
        setThreadName("quill.worker");
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            auto now = Clock::now();
            while (!delayed.empty() && delayed.begin()->first <= now) {
                ready.push_back(std::move(delayed.begin()->second));
                delayed.erase(delayed.begin());
            }
            if (!ready.empty()) {
                Work item = std::move(ready.front());
                ready.pop_front();
                if (!ready.empty() || !delayed.empty()) wake.notify_one();
                guard.unlock();
                item();
                item = nullptr;
                guard.lock();
                continue;
            }
            if (delayed.empty()) wake.wait(guard);
            else wake.wait_until(guard, delayed.begin()->first);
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
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.ready.push_back(std::move(work));
    }
    p.wake.notify_one();
}

void asyncAfter(double seconds, Work work) {
    auto& p = pool();
    auto when = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.delayed.emplace(when, std::move(work));
    }
    p.wake.notify_all();
}

}  // namespace quill::ConcurrentQueue
