/*
 * Tests CameraBubble against a scripted window system that logs each window it makes and each call
 * on it. CameraBubble's calls only queue work on the main queue; nothing reaches the window system
 * until the test runs MainQueue::runPending on this thread. The scripted screens, window creation
 * and window destruction all check that they run on the main thread. The tests cover where the
 * 176-point window lands, when its picture is revealed, and dropping frames while one waits. They
 * also cover reading the window's centre from another thread within a time-out, and tearing the
 * window down on the main thread.
 */
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devices/CameraBubble.h"
#include "platform/MainQueue.h"

namespace quill {
namespace {

struct FrameCase {
    Rect visible;
    Rect expected;
};

// The window is 176 square and sits 36 points in from the visible frame's right and bottom: 0 +
// 1440 − 176 − 36 = 1228 and 0 + 875 − 176 − 36 = 663.
TEST(CameraBubbleTest, FrameSitsInTheLowerRightCornerOfTheVisibleFrame) {
    const std::vector<FrameCase> cases = {
        {{0, 0, 1440, 875}, {1228, 663, 176, 176}},
        {{0, 0, 1920, 1055}, {1708, 843, 176, 176}},         // a bottom panel of 25 points
        {{1920, 300, 1280, 1024}, {2988, 1112, 176, 176}},   // a screen right of and below the primary
        {{-1280, 0, 1280, 1024}, {-212, 812, 176, 176}},
    };
    for (const auto& c : cases) EXPECT_EQ(bubbleFrame(c.visible), c.expected) << c.visible.x << "," << c.visible.y;
}

// What the scripted window system saw.
struct WindowLog {
    int made = 0;
    Rect madeAt;
    // Show and reveal are logged with their fade through std::to_string, so 0.2 reads "0.200000".
    std::vector<std::string> calls;
    int frames = 0;
    int destroyed = 0;
    Rect frame;  // where the window is now
};

// frame() reads log.frame, so a test moves the window by writing that field.
class ScriptedBubble : public BubbleWindow {
public:
    explicit ScriptedBubble(WindowLog& log) : log_(log) {}
    // Fails the test if the window is destroyed off the main thread.
    ~ScriptedBubble() override {
        EXPECT_TRUE(MainQueue::isMainThread());
        ++log_.destroyed;
    }
    void show(double fade) override { log_.calls.push_back("show " + std::to_string(fade)); }
    void presentFrame(const VideoFrame&) override { ++log_.frames; }
    void revealPicture(double fade) override { log_.calls.push_back("reveal " + std::to_string(fade)); }
    Rect frame() override { return log_.frame; }
    void orderOut() override { log_.calls.push_back("orderOut"); }

private:
    WindowLog& log_;
};

class ScriptedWindowSystem : public WindowSystem {
public:
    explicit ScriptedWindowSystem(std::vector<ScreenInfo> screens, bool allowed = true)
        : screens_(std::move(screens)), allowed_(allowed) {}
    bool windowsAllowed() override { return allowed_; }
    std::vector<ScreenInfo> screens() override {
        EXPECT_TRUE(MainQueue::isMainThread());
        return screens_;
    }
    // Starts log.frame where the window was made, so frame() reports that place until a test
    // changes it.
    std::unique_ptr<BubbleWindow> makeBubble(const Rect& frame) override {
        EXPECT_TRUE(MainQueue::isMainThread());
        ++log.made;
        log.madeAt = frame;
        log.frame = frame;
        return std::make_unique<ScriptedBubble>(log);
    }
    WindowLog log;

private:
    std::vector<ScreenInfo> screens_;
    bool allowed_;
};

// Bubbles are placed in the second rect of each entry; for screen 9 that gives 1440 + 1920 − 212 =
// 3148 and 1055 − 212 = 843.
const std::vector<ScreenInfo> kTwoScreens = {
    {7, {0, 0, 1440, 900}, {0, 0, 1440, 875}},
    {9, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1055}},
};

VideoFrame someFrame() {
    VideoFrame frame;
    frame.image = std::make_shared<NV12Image>(4, 4);
    return frame;
}

class CameraBubbleWindowTest : public ::testing::Test {
protected:
    void SetUp() override { MainQueue::runPending(); }  // the main queue is process-wide: start clean
    ScriptedWindowSystem windows{kTwoScreens};
};

TEST_F(CameraBubbleWindowTest, ShowBuildsTheWindowOnTheRequestedScreen) {
    struct Case {
        uint32_t display;
        Rect expected;
    };
    // The unknown display 12345 gets the same place as screen 7, the first listed.
    for (const Case& c : std::vector<Case>{{9, {3148, 843, 176, 176}}, {7, {1228, 663, 176, 176}},
                                           {12345, {1228, 663, 176, 176}}}) {
        ScriptedWindowSystem system(kTwoScreens);
        auto bubble = CameraBubble::make(system);
        bubble->show(c.display, nullptr);
        EXPECT_EQ(system.log.made, 0);  // nothing happens off the main thread
        MainQueue::runPending();
        EXPECT_EQ(system.log.made, 1);
        EXPECT_EQ(system.log.madeAt, c.expected) << c.display;
        EXPECT_EQ(system.log.calls, std::vector<std::string>{"show 0.200000"});
    }
}

TEST_F(CameraBubbleWindowTest, NoScreenOrNoWindowsAllowedMeansNoWindow) {
    for (auto* system : {new ScriptedWindowSystem({}), new ScriptedWindowSystem(kTwoScreens, false)}) {
        // owned is declared before bubble, so the bubble is destroyed before the system it refers
        // to.
        std::unique_ptr<ScriptedWindowSystem> owned(system);
        auto bubble = CameraBubble::make(*system);
        bubble->show(7, [] { return true; });
        bubble->reveal();
        bubble->presentFrame(someFrame());
        MainQueue::runPending();
        EXPECT_EQ(system->log.made, 0);
    }
}

TEST_F(CameraBubbleWindowTest, FrameSeenBeforeTheWindowRevealsItAtOnce) {
    // The callback given to show says whether a camera frame was already seen; if so, the window
    // is revealed with a fade of 0.25 right after it is shown.
    for (bool seen : {false, true}) {
        ScriptedWindowSystem system(kTwoScreens);
        auto bubble = CameraBubble::make(system);
        bubble->show(7, [seen] { return seen; });
        MainQueue::runPending();
        std::vector<std::string> expected = {"show 0.200000"};
        if (seen) expected.push_back("reveal 0.250000");
        EXPECT_EQ(system.log.calls, expected);
        bubble->reveal();  // a reveal from the camera queue later; twice is harmless
        MainQueue::runPending();
        expected.push_back("reveal 0.250000");
        EXPECT_EQ(system.log.calls, expected);
    }
}

TEST_F(CameraBubbleWindowTest, RevealBeforeTheWindowExistsDoesNothing) {
    auto bubble = CameraBubble::make(windows);
    bubble->reveal();
    MainQueue::runPending();
    EXPECT_EQ(windows.log.made, 0);
    EXPECT_TRUE(windows.log.calls.empty());
}

TEST_F(CameraBubbleWindowTest, FramesAreDroppedWhileOneIsPending) {
    auto bubble = CameraBubble::make(windows);
    bubble->show(7, nullptr);
    MainQueue::runPending();
    // Three frames queued before one run of the main queue draw once: a frame that comes while
    // another waits to be drawn is dropped.
    for (int i = 0; i < 3; ++i) bubble->presentFrame(someFrame());
    MainQueue::runPending();
    EXPECT_EQ(windows.log.frames, 1);
    bubble->presentFrame(someFrame());
    bubble->presentFrame(VideoFrame{});  // no picture: nothing to draw
    MainQueue::runPending();
    EXPECT_EQ(windows.log.frames, 2);
}

TEST_F(CameraBubbleWindowTest, CentreIsAbsentWhenTheMainQueueIsNotServed) {
    auto bubble = CameraBubble::make(windows);
    bubble->show(7, nullptr);
    MainQueue::runPending();
    // Asked from a worker while nobody serves the main queue: the 1 s time-out answers.
    auto center = std::async(std::launch::async, [&] { return bubble->center(); }).get();
    EXPECT_FALSE(center);
    MainQueue::runPending();  // the late answer is ignored
}

// Serves the main queue on this thread until `answer` is ready.
template <typename T>
T serveUntil(std::future<T>& answer) {
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) MainQueue::runPending();
    // Polling every millisecond keeps the main queue served between checks, so a center() asked
    // from another thread gets its answer.
    return answer.get();
}

TEST_F(CameraBubbleWindowTest, CentreFollowsTheWindowWhenServed) {
    auto bubble = CameraBubble::make(windows);
    bubble->show(7, nullptr);
    MainQueue::runPending();

    // With a time-out of 5 s, serveUntil has ample time to answer.
    auto first = std::async(std::launch::async, [&] { return bubble->center(5.0); });
    auto center = serveUntil(first);
    ASSERT_TRUE(center);
    // The window's origin plus half its size: 1228 + 88 = 1316, 663 + 88 = 751; after the drag,
    // 100 + 88 = 188 and 24 + 88 = 112.
    EXPECT_EQ(*center, (Point{1316, 751}));

    windows.log.frame = Rect{100, 24, 176, 176};  // dragged near the top left
    auto second = std::async(std::launch::async, [&] { return bubble->center(5.0); });
    center = serveUntil(second);
    ASSERT_TRUE(center);
    EXPECT_EQ(*center, (Point{188, 112}));
}

TEST_F(CameraBubbleWindowTest, CentreIsAbsentWithoutAWindow) {
    auto bubble = CameraBubble::make(windows);
    auto before = std::async(std::launch::async, [&] { return bubble->center(5.0); });
    EXPECT_FALSE(serveUntil(before));

    bubble->show(7, nullptr);
    // Show and hide are both queued before one run, so the window is built, ordered out and
    // destroyed in it, and center is empty after.
    bubble->hide();
    MainQueue::runPending();
    auto after = std::async(std::launch::async, [&] { return bubble->center(5.0); });
    EXPECT_FALSE(serveUntil(after));
    EXPECT_EQ(windows.log.calls, (std::vector<std::string>{"show 0.200000", "orderOut"}));
    EXPECT_EQ(windows.log.destroyed, 1);
}

TEST_F(CameraBubbleWindowTest, HideWithoutShowIsHarmless) {
    auto bubble = CameraBubble::make(windows);
    bubble->hide();
    bubble->hide();
    MainQueue::runPending();
    EXPECT_EQ(windows.log.made, 0);
    EXPECT_TRUE(windows.log.calls.empty());
}

TEST_F(CameraBubbleWindowTest, BubbleGoneBeforeTheMainQueueRanBuildsNothing) {
    // The temporary bubble is released before runPending, so its queued show finds it gone.
    CameraBubble::make(windows)->show(7, nullptr);
    MainQueue::runPending();
    EXPECT_EQ(windows.log.made, 0);
}

TEST_F(CameraBubbleWindowTest, WindowOfADroppedBubbleGoesOnTheMainThread) {
    auto bubble = CameraBubble::make(windows);
    bubble->show(7, nullptr);
    MainQueue::runPending();
    // Releasing the bubble on another thread leaves the window alone until the main queue runs,
    // where it is ordered out and destroyed.
    std::thread([b = std::move(bubble)]() mutable { b.reset(); }).join();
    EXPECT_EQ(windows.log.destroyed, 0);
    MainQueue::runPending();
    EXPECT_EQ(windows.log.destroyed, 1);
    EXPECT_EQ(windows.log.calls.back(), "orderOut");
}

}  // namespace
}  // namespace quill
