#include "platform/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/Deadline.h"
#include "platform/DueWork.h"

namespace quill::MainQueue {
namespace {

using Clock = std::chrono::steady_clock;

struct Loop {
    std::mutex lock;
    std::deque<Work> ready;
    DelayedWork delayed;
    std::map<int, std::function<void()>> watches;  // main thread only
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> quitting{false};
    std::atomic<std::thread::id> owner{};

    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    // Moves due work to the ready list; returns the milliseconds until the
    // next delayed item (-1: none).
    int promoteDue() {
        std::lock_guard<std::mutex> guard(lock);
        auto now = Clock::now();
        promoteDueWork(delayed, ready, now);
        if (delayed.empty()) return -1;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(delayed.begin()->first - now).count();
        // Rounded up so the loop does not wake just before the deadline; capped
        // at a minute, since poll takes an int and waking early is harmless.
        return static_cast<int>(std::min<long long>(wait + 1, 60'000));
    }

    int runReady() {
        std::deque<Work> batch;
        {
            std::lock_guard<std::mutex> guard(lock);
            batch.swap(ready);
        }
        int count = 0;
        for (auto& work : batch) {
            work();
            ++count;
        }
        return count;
    }
};

Loop& loop() {
    static Loop* instance = new Loop();  // lives for the whole process
    return *instance;
}

}  // namespace

void async(Work work) {
    auto& l = loop();
    {
        std::lock_guard<std::mutex> guard(l.lock);
        l.ready.push_back(std::move(work));
    }
    l.wake();
}

void asyncAfter(double seconds, Work work) {
    auto& l = loop();
    auto when = deadlineAfter(seconds);
    {
        std::lock_guard<std::mutex> guard(l.lock);
        l.delayed.emplace(when, std::move(work));
    }
    l.wake();
}

void addWatch(int fd, std::function<void()> ready) { loop().watches[fd] = std::move(ready); }

void removeWatch(int fd) { loop().watches.erase(fd); }

bool isMainThread() { return loop().owner.load() == std::this_thread::get_id(); }

void run() {
    auto& l = loop();
    l.owner = std::this_thread::get_id();
    while (!l.quitting) {
        int timeout = l.promoteDue();
        // After running work, only look at the descriptors: work that keeps
        // queueing more must not starve a window's events.
        if (l.runReady() > 0) timeout = 0;
        std::vector<pollfd> fds;
        fds.push_back({l.wakeFd, POLLIN, 0});
        for (auto& [fd, _] : l.watches) fds.push_back({fd, POLLIN, 0});
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n <= 0) continue;
        if (fds[0].revents) {
            uint64_t count;
            [[maybe_unused]] auto r = ::read(l.wakeFd, &count, sizeof count);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            auto it = l.watches.find(fds[i].fd);
            if (it != l.watches.end()) {
                auto handler = it->second;  // the handler may remove its own watch
                handler();
            }
        }
    }
}

int runPending() {
    auto& l = loop();
    l.owner = std::this_thread::get_id();
    int total = 0;
    for (;;) {
        l.promoteDue();
        int count = l.runReady();
        if (count == 0) return total;
        total += count;
    }
}

void quit() {
    loop().quitting = true;
    loop().wake();
}

}  // namespace quill::MainQueue
