#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/HostClock.h"
#include "input/CursorPollRate.h"
#include "input/InputEventMapping.h"
#include "input/InputMonitor.h"
#include "platform/MainQueue.h"

namespace quill {
namespace {


// An input source that plays a list of cursor positions (the last one stays)
// and hands the installed monitor's handler to the test, which plays the main
// thread by serving the main queue with runPending.
class ScriptedInputSource : public InputEventSource {
public:
    explicit ScriptedInputSource(std::vector<Point> positions, bool monitorsAvailable = true)
        : positions_(std::move(positions)), monitorsAvailable_(monitorsAvailable) {}

    InputAccess access() override { return {.pointer = true, .events = monitorsAvailable_}; }

    std::optional<Point> cursorLocation() override {
        std::lock_guard<std::mutex> guard(lock_);
        Point p = positions_[std::min(reads_, positions_.size() - 1)];
        ++reads_;
        changed_.notify_all();
        return p;
    }

    std::optional<int> addGlobalMonitor(std::function<void(const RawInputEvent&)> installed) override {
        EXPECT_TRUE(MainQueue::isMainThread());
        ++installs;
        if (!monitorsAvailable_) return std::nullopt;
        handler = std::move(installed);
        return nextHandle_++;
    }

    void removeMonitor(int handle) override {
        EXPECT_TRUE(MainQueue::isMainThread());
        removed.push_back(handle);
    }

    // Waits until the cursor has been read `count` times (a guard time-out
    // only: the poller reads it 125 times a second).
    bool waitForReads(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return reads_ >= count; });
    }

    // Main-thread side, touched only by the test thread.
    int installs = 0;
    std::function<void(const RawInputEvent&)> handler;
    std::vector<int> removed;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Point> positions_;
    size_t reads_ = 0;
    bool monitorsAvailable_;
    int nextHandle_ = 41;
};

std::vector<std::string> kinds(const std::vector<InputEventJSON>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.type);
    return out;
}

TEST(InputMonitorTest, StillCursorGivesExactlyOneMove) {
    ScriptedInputSource source({{300, 200}});
    double t0 = hostNow();
    InputMonitor monitor(t0, source);
    monitor.start();
    ASSERT_TRUE(source.waitForReads(12));
    auto events = monitor.stop();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "move");
    EXPECT_EQ(events[0].x, 300);
    EXPECT_EQ(events[0].y, 200);
    EXPECT_GE(events[0].t, 0);
    EXPECT_LE(events[0].t, hostNow() - t0);
}

TEST(InputMonitorTest, MovesAreRecordedOnEveryChange) {
    // Back to an earlier position is a change too; a sub-point change counts.
    ScriptedInputSource source({{10, 10}, {10, 10}, {11, 10}, {11, 10}, {10, 10}, {10, 10.25}, {10, 10.25}});
    InputMonitor monitor(hostNow(), source);
    monitor.start();
    ASSERT_TRUE(source.waitForReads(12));
    auto events = monitor.stop();
    ASSERT_EQ(kinds(events), (std::vector<std::string>{"move", "move", "move", "move"}));
    const std::vector<Point> expected = {{10, 10}, {11, 10}, {10, 10}, {10, 10.25}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].x, expected[i].x) << i;
        EXPECT_EQ(events[i].y, expected[i].y) << i;
        if (i > 0) {
            EXPECT_GE(events[i].t, events[i - 1].t);
        }
    }
}

// Once the pointer has rested, the poller reads it less often but still
// finds where it went (a program may warp it without any device event).
TEST(InputMonitorTest, APointerMovedAfterItRestedIsRecorded) {
    std::vector<Point> positions(100, Point{10, 10});  // still for well over the moving time
    positions.push_back({20, 30});
    ScriptedInputSource source(positions);
    InputMonitor monitor(hostNow(), source);
    monitor.start();
    ASSERT_TRUE(source.waitForReads(positions.size() + 1));
    auto events = monitor.stop();
    ASSERT_EQ(kinds(events), (std::vector<std::string>{"move", "move"}));
    EXPECT_EQ(events[1].x, 20);
    EXPECT_EQ(events[1].y, 30);
    EXPECT_GE(events[1].t - events[0].t, kMovingSeconds);  // read at the still rate by then
}

TEST(InputMonitorTest, MonitorEventsAreMappedAndEarlyOnesDropped) {
    ScriptedInputSource source({{50, 60}});
    double t0 = hostNow() + 100;  // the poller's moves all come before t0 and are dropped
    InputMonitor monitor(t0, source);
    monitor.start();
    MainQueue::runPending();
    ASSERT_EQ(source.installs, 1);
    ASSERT_TRUE(source.handler);

    source.handler(RawInputEvent{.action = InputAction::buttonDown, .timestamp = t0 - 0.5});
    source.handler(RawInputEvent{.action = InputAction::scroll, .timestamp = t0 + 0.25, .scrollDeltaY = 0});
    source.handler(RawInputEvent{.action = InputAction::keyDown, .timestamp = t0, .modifiers = Modifier::control});
    source.handler(RawInputEvent{.action = InputAction::keyDown, .timestamp = t0 + 0.1, .isRepeat = true});
    source.handler(RawInputEvent{.action = InputAction::buttonUp, .timestamp = t0 + 0.25, .button = MouseButton::other});

    auto events = monitor.stop();
    ASSERT_EQ(kinds(events), (std::vector<std::string>{"key", "scroll", "up"}));
    EXPECT_EQ(events[0].t, 0);
    EXPECT_EQ(events[0].shortcut, true);
    EXPECT_EQ(events[1].dy, 0.0);
    EXPECT_EQ(events[1].x, 50);
    EXPECT_EQ(events[2].button, std::string("other"));
    EXPECT_EQ(events[2].y, 60);

    EXPECT_TRUE(source.removed.empty());  // removal waits for the main queue
    MainQueue::runPending();
    EXPECT_EQ(source.removed, std::vector<int>{41});
}

TEST(InputMonitorTest, StopBeforeTheMainQueueRanInstallsNothing) {
    ScriptedInputSource source({{0, 0}});
    InputMonitor monitor(hostNow(), source);
    monitor.start();
    monitor.stop();
    MainQueue::runPending();
    EXPECT_EQ(source.installs, 0);
    EXPECT_TRUE(source.removed.empty());
}

TEST(InputMonitorTest, MonitorGoneBeforeTheMainQueueRanInstallsNothing) {
    ScriptedInputSource source({{0, 0}});
    {
        InputMonitor monitor(hostNow(), source);
        monitor.start();
    }
    MainQueue::runPending();
    EXPECT_EQ(source.installs, 0);
}

TEST(InputMonitorTest, DroppedMonitorRemovesItsHandlerAndIgnoresLateEvents) {
    ScriptedInputSource source({{0, 0}});
    {
        InputMonitor monitor(hostNow(), source);
        monitor.start();
        MainQueue::runPending();
        ASSERT_EQ(source.installs, 1);
    }
    MainQueue::runPending();
    EXPECT_EQ(source.removed, std::vector<int>{41});
    // A handler still held by the platform does nothing once the monitor is gone.
    source.handler(RawInputEvent{.action = InputAction::buttonDown, .timestamp = hostNow()});
}

TEST(InputMonitorTest, NoMonitorFromThePlatformStillRecordsMoves) {
    ScriptedInputSource source({{1, 2}, {3, 4}}, /*monitorsAvailable=*/false);
    InputMonitor monitor(hostNow(), source);
    monitor.start();
    MainQueue::runPending();
    EXPECT_EQ(source.installs, 1);
    ASSERT_TRUE(source.waitForReads(3));
    auto events = monitor.stop();
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"move", "move"}));
    MainQueue::runPending();
    EXPECT_TRUE(source.removed.empty());
}

}  // namespace
}  // namespace quill
