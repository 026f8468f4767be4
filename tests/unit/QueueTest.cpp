#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "base/Deadline.h"
#include "platform/MainQueue.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"

namespace quill {
namespace {

// Guard for waits that must end; never reached when the code is right.
constexpr auto kGuard = std::chrono::seconds(10);

// Counts events and lets a test wait for a number of them.
class Counter {
public:
    void add() {
        std::lock_guard<std::mutex> guard(lock_);
        ++count_;
        changed_.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kGuard, [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard<std::mutex> guard(lock_);
        return count_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
};

std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(SerialQueueTest, RunsWorkInOrderOnOneThread) {
    SerialQueue queue("quill.test");
    std::vector<int> order;  // touched only on the queue
    std::thread::id worker;
    for (int i = 0; i < 1000; ++i)
        queue.async([&, i] {
            if (i == 0) worker = std::this_thread::get_id();
            EXPECT_EQ(std::this_thread::get_id(), worker);
            order.push_back(i);
        });
    queue.drain();
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueueTest, ThreadIsNamedAfterTheLabel) {
    struct Case {
        std::string label, name;
    };
    // Linux keeps 15 characters of a thread name.
    for (const auto& c : {Case{"quill.mic", "quill.mic"}, Case{"quill.screen.legacy.control", "quill.screen.le"}}) {
        SerialQueue queue(c.label);
        EXPECT_EQ(queue.label(), c.label);
        std::string name;
        queue.sync([&] { name = currentThreadName(); });
        EXPECT_EQ(name, c.name);
    }
}

TEST(SerialQueueTest, SyncFromInsideTheQueueRunsInline) {
    SerialQueue queue("quill.test");
    std::vector<int> order;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        order.push_back(1);
        queue.sync([&] { order.push_back(2); });  // would deadlock if queued
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueTest, SyncRethrowsTheWorksException) {
    SerialQueue queue("quill.test");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    int after = 0;
    queue.sync([&] { after = 1; });  // the queue goes on
    EXPECT_EQ(after, 1);
}

TEST(SerialQueueTest, DrainWaitsForEverythingQueuedBefore) {
    SerialQueue queue("quill.test");
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i)
        queue.async([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++done;
        });
    queue.drain();
    EXPECT_EQ(done, 50);
}

TEST(SerialQueueTest, DelayedWorkRunsInDeadlineOrder) {
    SerialQueue queue("quill.test");
    std::vector<std::string> order;  // touched only on the queue
    auto record = [&](std::string name) { return [&, name] { order.push_back(name); }; };
    auto base = SerialQueue::Clock::now();
    // The first work holds the queue until everything is queued and every
    // deadline has passed, so the order depends on the deadlines only.
    Counter queued;
    queue.async([&queued, base] {
        queued.waitFor(1);
        std::this_thread::sleep_until(base + std::chrono::milliseconds(80));
    });
    queue.asyncAt(base + std::chrono::milliseconds(60), record("c"));
    queue.asyncAt(base + std::chrono::milliseconds(20), record("a"));
    queue.asyncAt(base + std::chrono::milliseconds(40), record("b"));
    queue.asyncAt(base + std::chrono::milliseconds(30), record("a2"));
    queue.asyncAt(base + std::chrono::milliseconds(30), record("a3"));  // equal deadlines keep their order
    queue.async(record("ready"));
    Counter finished;
    queue.asyncAt(base + std::chrono::milliseconds(70), [&] { finished.add(); });
    queued.add();
    ASSERT_TRUE(finished.waitFor(1));
    queue.drain();
    EXPECT_EQ(order, (std::vector<std::string>{"ready", "a", "a2", "a3", "b", "c"}));
}

TEST(SerialQueueTest, AsyncAfterRuns) {
    SerialQueue queue("quill.test");
    Counter ran;
    queue.asyncAfter(0.01, [&] { ran.add(); });
    queue.asyncAfter(-1, [&] { ran.add(); });  // a negative delay means now
    EXPECT_TRUE(ran.waitFor(2));
}

TEST(SerialQueueTest, DestructorRunsQueuedWorkButNotPendingDelayedWork) {
    std::atomic<int> ran{0};
    auto delayedCapture = std::make_shared<int>(0);
    {
        SerialQueue queue("quill.test");
        queue.asyncAfter(3600, [&ran, delayedCapture] { ran += 1000; });
        for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran, 100);
    EXPECT_EQ(delayedCapture.use_count(), 1);  // the dropped work was released
}

TEST(SerialQueueTest, QueueMayBeDestroyedByItsOwnWork) {
    // The last owner of a queue lets go of it from work on that queue: the
    // queue's thread must finish without touching freed memory (ASAN).
    Counter done;
    for (int round = 0; round < 20; ++round) {
        auto holder = std::make_shared<std::unique_ptr<SerialQueue>>(std::make_unique<SerialQueue>("quill.test"));
        SerialQueue& queue = **holder;
        queue.async([] {});
        queue.async([holder, &done] {
            holder->reset();
            done.add();
        });
        holder.reset();
    }
    EXPECT_TRUE(done.waitFor(20));
}

TEST(RepeatingTimerTest, FiresRepeatedlyUntilCancelled) {
    SerialQueue queue("quill.timer");
    Counter fired;
    RepeatingTimer timer(queue, 0.005, [&] { fired.add(); });
    timer.resume();
    timer.resume();  // a second resume must not start a second chain
    ASSERT_TRUE(fired.waitFor(5));
    timer.cancel();
    queue.drain();  // a firing that was running has finished
    int atCancel = fired.count();
    // Let several intervals pass; nothing may fire after the cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    queue.drain();
    EXPECT_EQ(fired.count(), atCancel);
}

TEST(RepeatingTimerTest, FiringsComeOnTheQueue) {
    SerialQueue queue("quill.timer");
    Counter fired;
    std::atomic<bool> onQueue{true};
    {
        RepeatingTimer timer(queue, 0.001, [&] {
            if (!queue.isCurrent()) onQueue = false;
            fired.add();
        });
        timer.resume();
        ASSERT_TRUE(fired.waitFor(3));
    }  // destroying the timer cancels it
    queue.drain();
    int atEnd = fired.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.drain();
    EXPECT_EQ(fired.count(), atEnd);
    EXPECT_TRUE(onQueue);
}

// A handler that returns a number sets the time to the next firing; no
// firing comes before the deadline it was given.
TEST(RepeatingTimerTest, AHandlerCanSetTheTimeToTheNextFiring) {
    SerialQueue queue("quill.timer");
    const std::vector<double> intervals = {0.03, 0.001, 0.02, 0.0};
    std::vector<SerialQueue::Clock::time_point> firings;  // touched on the queue only, until it is drained
    Counter fired;
    RepeatingTimer timer(queue, [&] {
        firings.push_back(SerialQueue::Clock::now());
        fired.add();
        return intervals[std::min(firings.size(), intervals.size()) - 1];
    });
    const auto resumed = SerialQueue::Clock::now();
    timer.resume();
    ASSERT_TRUE(fired.waitFor(int(intervals.size()) + 1));
    timer.cancel();
    queue.drain();
    // Each deadline is the one before plus the interval its firing returned.
    auto due = resumed;
    for (size_t i = 1; i < intervals.size(); ++i) {
        due += delayFor(intervals[i - 1]);
        EXPECT_GE(firings[i], due) << i;
    }
    EXPECT_LT(firings[1] - firings[0], std::chrono::seconds(5));  // not the first firing's default
}

TEST(MainQueueTest, RunPendingRunsQueuedWorkAndWhatItQueues) {
    std::vector<int> order;  // touched on this thread only (it runs the work)
    std::thread producer([&] {
        MainQueue::async([&] {
            order.push_back(1);
            MainQueue::async([&] { order.push_back(3); });
        });
        MainQueue::async([&] { order.push_back(2); });
    });
    producer.join();
    EXPECT_EQ(MainQueue::runPending(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(MainQueue::isMainThread());
    EXPECT_EQ(MainQueue::runPending(), 0);
}

TEST(MainQueueTest, DelayedWorkRunsOnceDue) {
    auto ran = std::make_shared<int>(0);
    MainQueue::asyncAfter(0, [ran] { ++*ran; });
    MainQueue::asyncAfter(3600, [ran] { *ran += 100; });  // never due in this test
    EXPECT_EQ(MainQueue::runPending(), 1);
    EXPECT_EQ(*ran, 1);
}

}  // namespace
}  // namespace quill
