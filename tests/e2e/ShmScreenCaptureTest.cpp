// The fallback path's MIT-SHM screen input in this process, against a private
// Xvfb desktop.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/HelperError.h"
#include "platform/SerialQueue.h"
#include "x11/ShmScreenCaptureFactory.h"
#include "x11/X11Connection.h"
#include "x11/X11Monitors.h"
#include "ScreenCaptureTestSupport.h"
#include "support/DesktopTest.h"

namespace quill::test {
namespace {

// Colours as 0xRRGGBB; kBlack is what the tests expect wherever no window covers the screen.
constexpr unsigned kRed = 0xff0000, kBlue = 0x0000ff, kBlack = 0x000000;

// Desktops without sound, one or two monitors.
class ShmScreenCapture : public DesktopTest {
protected:
    // Each test below builds its own TestDesktop from options it sets itself, so what it sees does
    // not depend on the fixture's two-monitor setting.
    ShmScreenCapture() : DesktopTest(silentDesktop({.twoMonitors = true})) {}
};

// A separate connection to the test desktop, not the process default, lists the active monitors
// whose displayID and bounds the configurations and expectations use.
std::vector<MonitorArea> monitorsOf(const std::string& display) {
    X11Connection connection(display.c_str());
    return activeMonitors(connection.display());
}

// Runs a session until `count` frames arrived and returns them.
std::vector<VideoFrame> capture(ScreenCaptureFactory& factory, const ScreenInputConfiguration& configuration,
                                size_t count) {
    // Frames reach `output` through the callback on `queue`; if the wait below times out, fewer
    // than `count` frames come back, so callers check the size themselves.
    CollectingOutput output;
    SerialQueue queue("quill.screen.legacy");
    auto session = factory.makeSession(configuration, queue,
                                       [&](const VideoFrame& frame) { output.streamDidOutputVideo(frame); });
    session->startRunning();
    EXPECT_TRUE(session->isRunning());
    EXPECT_TRUE(output.waitUntil([&](const CollectingOutput& o) { return o.framesSoFar().size() >= count; }));
    session->stopRunning();
    EXPECT_FALSE(session->isRunning());
    // Snapshot taken after the stop, so the drain below can show whether any frame was still
    // delivered afterwards.
    auto frames = output.frames();
    // Nothing arrives once stopped.
    queue.drain();
    EXPECT_EQ(output.frames().size(), frames.size());
    return frames;
}

// A session that keeps running, its frames and its stop collected.
struct RunningSession {
    // Declared before `session`, so they outlive it: the destructor body stops the session before
    // any member is destroyed, and the callbacks that capture `this` never reach a dead `output`.
    CollectingOutput output;
    SerialQueue queue{"quill.screen.legacy"};
    std::unique_ptr<ScreenCaptureSession> session;

    RunningSession(ScreenCaptureFactory& factory, const ScreenInputConfiguration& configuration) {
        session = factory.makeSession(configuration, queue,
                                      [this](const VideoFrame& frame) { output.streamDidOutputVideo(frame); });
        // Stop reasons land in output.stops(), which the tests read to tell a self-ended session
        // from one that keeps going.
        session->setStopHandler([this](const std::string& why) { output.streamDidStop(why); });
        session->startRunning();
    }
    ~RunningSession() { session->stopRunning(); }
};

// ASSERT inside this void helper ends only the helper; the test goes on after a failure, which
// gtest still records.
void runOrFail(TestDesktop& desktop, const std::vector<std::string>& argv) {
    ProcessResult result = desktop.run(argv);
    ASSERT_EQ(result.status, 0) << argv[0] << ": " << result.err;
}

TEST_F(ShmScreenCapture, FollowsAModeChangeScalingUniformly) {
    // No twoMonitors here, so the screen has one monitor, which the mode change then resizes.
    DesktopOptions options = silentDesktop();
    std::vector<std::string> tools = desktopTools(options);
    tools.push_back("xrandr");
    if (!requireTools(tools)) GTEST_SKIP() << "tools missing";
    TestDesktop desktop(options);
    TestWindow blue = desktop.openWindow(windowArgs(kBlue, 100, 100, 600, 400));
    DisplayVariable display(desktop.display());
    auto monitors = monitorsOf(desktop.display());
    ASSERT_EQ(monitors.size(), 1u);
    const PixelRect blueRect = clientRect(desktop.display(), blue.id);
    auto factory = makeShmScreenCaptureFactory();
    ScreenInputConfiguration configuration;
    configuration.displayID = monitors[0].displayID;
    configuration.width = 1920;
    configuration.height = 1080;
    // A fresh frame is requested at most 30 times a second.
    configuration.minFrameDurationTimescale = 30;
    RunningSession running(*factory, configuration);
    ASSERT_TRUE(running.output.waitUntil([](const CollectingOutput& o) { return !o.framesSoFar().empty(); }));
    // The first frame has the configured size, before any mode change.
    EXPECT_EQ(running.output.frames().front().width(), 1920);

    // A 4:3 mode on the 16:9 recording: 1024x768 scaled by 1080/768 on both
    // axes is 1440x1080, which the writer centres between bars.
    runOrFail(desktop, {"xrandr", "--newmode", "1024x768", "65.00", "1024", "1048", "1184", "1344", "768", "771",
                        "777", "806", "-hsync", "-vsync"});
    // The new mode has to be added to the output named "screen" before that output can switch to
    // it.
    runOrFail(desktop, {"xrandr", "--addmode", "screen", "1024x768"});
    runOrFail(desktop, {"xrandr", "--output", "screen", "--mode", "1024x768"});
    // Waits for the first frame whose width has moved off 1920; frames captured before the switch
    // keep the old size.
    ASSERT_TRUE(running.output.waitUntil([](const CollectingOutput& o) {
        return !o.framesSoFar().empty() && o.framesSoFar().back().width() != 1920;
    })) << "frames keep the old size";
    const VideoFrame after = running.output.frames().back();
    ASSERT_TRUE(after.image);
    EXPECT_EQ(after.width(), 1440);
    EXPECT_EQ(after.height(), 1080);
    const double scale = 1080.0 / 768.0;
    // Centre of the window in the old mode, scaled by 1080/768 = 1.40625: a client at (100,100)
    // sized 600x400 has its centre (400,300) at (562,421) in the 1440x1080 frame.
    const int x = int((blueRect.x + blueRect.width / 2) * scale), y = int((blueRect.y + blueRect.height / 2) * scale);
    EXPECT_TRUE(showsColour(*after.image, x, y, kBlue)) << "the window, scaled uniformly";
    // A mode change is followed, not treated as the display going away.
    EXPECT_TRUE(running.output.stops().empty());
}

TEST_F(ShmScreenCapture, StopsOnItsOwnWhenTheDisplayGoes) {
    DesktopOptions options = silentDesktop();
    options.width = 2560;
    options.height = 720;
    options.twoMonitors = true;
    TestDesktop desktop(options);
    DisplayVariable display(desktop.display());
    auto monitors = monitorsOf(desktop.display());
    ASSERT_EQ(monitors.size(), 2u);
    auto factory = makeShmScreenCaptureFactory();
    ScreenInputConfiguration configuration;
    // Taken on trust that the second entry is the monitor named RIGHT, the one removed below.
    configuration.displayID = monitors[1].displayID;  // RIGHT
    configuration.width = monitors[1].bounds.width;
    configuration.height = monitors[1].bounds.height;
    configuration.minFrameDurationTimescale = 30;
    RunningSession running(*factory, configuration);
    ASSERT_TRUE(running.output.waitUntil([](const CollectingOutput& o) { return !o.framesSoFar().empty(); }));
    runOrFail(desktop, {"xrandr", "--delmonitor", "RIGHT"});
    ASSERT_TRUE(running.output.waitUntil([](const CollectingOutput& o) { return !o.stopsSoFar().empty(); }))
        << "the session goes on without its display";
    // The reason must be exactly this one string, and exactly one stop is reported.
    EXPECT_EQ(running.output.stops(), std::vector<std::string>{"the display was disconnected"});
    EXPECT_FALSE(running.session->isRunning());
    // Nothing comes after the stop.
    const size_t frames = running.output.frames().size();
    // Any frame still queued at the stop would raise the count past `frames`.
    running.queue.drain();
    EXPECT_EQ(running.output.frames().size(), frames);
}

TEST_F(ShmScreenCapture, GrabsTheDisplayAndHonoursTheCropRect) {
    DesktopOptions options = silentDesktop();
    TestDesktop desktop(options);
    TestWindow red = desktop.openWindow(windowArgs(kRed, 300, 200, 400, 300));
    TestWindow blue = desktop.openWindow(windowArgs(kBlue, 1000, 500, 400, 300));
    DisplayVariable display(desktop.display());
    auto monitors = monitorsOf(desktop.display());
    ASSERT_EQ(monitors.size(), 1u);
    const PixelRect screen = monitors[0].bounds;
    const PixelRect redRect = clientRect(desktop.display(), red.id), blueRect = clientRect(desktop.display(), blue.id);
    auto factory = makeShmScreenCaptureFactory();
    EXPECT_TRUE(factory->hasScreenInput(monitors[0].displayID));
    // An ID that matches no monitor has no screen input.
    EXPECT_FALSE(factory->hasScreenInput(monitors[0].displayID + 12345));

    ScreenInputConfiguration configuration;
    configuration.displayID = monitors[0].displayID;
    configuration.width = 960;
    configuration.height = 540;
    configuration.minFrameDurationTimescale = 30;
    // Three frames, so that the timestamps can be seen to rise.
    auto frames = capture(*factory, configuration, 3);
    ASSERT_GE(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].status, FrameStatus::complete);  // every frame carries a picture
        ASSERT_TRUE(frames[i].image);
        EXPECT_EQ(frames[i].width(), 960);
        EXPECT_EQ(frames[i].height(), 540);
        if (i > 0) {
            // Each timestamp is strictly later than the one before it.
            EXPECT_GT(frames[i].pts, frames[i - 1].pts);
        }
    }
    const NV12Image& whole = *frames.back().image;
    // The screen position of the red window's centre, carried into the 960x540 frame.
    auto [rx, ry] = outputPixel(whole, screen, redRect.x + redRect.width / 2, redRect.y + redRect.height / 2);
    EXPECT_TRUE(showsColour(whole, rx, ry, kRed));
    auto [bx, by] = outputPixel(whole, screen, blueRect.x + blueRect.width / 2, blueRect.y + blueRect.height / 2);
    EXPECT_TRUE(showsColour(whole, bx, by, kBlue));

    // The crop is relative to the display's top-left corner.
    configuration.cropRect = Rect{double(blueRect.x), double(blueRect.y), double(blueRect.width),
                                  double(blueRect.height)};
    // Rounded down to even, since NV12 shares each chroma sample across 2x2 pixels: a
    // 401-pixel-wide window gives 400.
    configuration.width = blueRect.width / 2 * 2;
    configuration.height = blueRect.height / 2 * 2;
    frames = capture(*factory, configuration, 1);
    ASSERT_FALSE(frames.empty());
    ASSERT_TRUE(frames[0].image);
    const NV12Image& cropped = *frames[0].image;
    EXPECT_EQ(cropped.width, configuration.width);
    // Points inset by one pixel from each corner, plus the centre; all of them lie inside the blue
    // window.
    for (auto [x, y] : {std::pair{1, 1}, {cropped.width - 2, 1}, {1, cropped.height - 2},
                        {cropped.width - 2, cropped.height - 2}, {cropped.width / 2, cropped.height / 2}})
        EXPECT_TRUE(showsColour(cropped, x, y, kBlue));

    // Scaled up from a crop half blue, half background.
    configuration.cropRect = Rect{double(blueRect.x - 100), double(blueRect.y), 200, double(blueRect.height)};
    configuration.width = 400;
    // Twice the even-rounded height, so both axes are scaled by two: 300 becomes 600.
    configuration.height = blueRect.height / 2 * 2 * 2;
    frames = capture(*factory, configuration, 1);
    ASSERT_FALSE(frames.empty());
    ASSERT_TRUE(frames[0].image);
    const NV12Image& half = *frames[0].image;
    // Output x 100 comes from crop x 50 (background), x 300 from crop x 150 (window).
    EXPECT_TRUE(showsColour(half, 100, half.height / 2, kBlack));
    EXPECT_TRUE(showsColour(half, 300, half.height / 2, kBlue));
}

TEST_F(ShmScreenCapture, MonitorsAreCapturedWhereTheyLie) {
    DesktopOptions options = silentDesktop();
    options.width = 3840;
    options.twoMonitors = true;
    TestDesktop desktop(options);
    TestWindow blue = desktop.openWindow(windowArgs(kBlue, 2200, 300, 400, 300));
    DisplayVariable display(desktop.display());
    auto monitors = monitorsOf(desktop.display());
    ASSERT_EQ(monitors.size(), 2u);
    // The order of the monitors is not assumed; the one with a positive x is the right one.
    const MonitorArea& right = monitors[0].bounds.x > 0 ? monitors[0] : monitors[1];
    const MonitorArea& left = monitors[0].bounds.x > 0 ? monitors[1] : monitors[0];
    // The right monitor begins at x 1920, which is why 1920 is subtracted below.
    ASSERT_EQ(right.bounds, (PixelRect{1920, 0, 1920, 1080}));
    const PixelRect blueRect = clientRect(desktop.display(), blue.id);

    auto factory = makeShmScreenCaptureFactory();
    ScreenInputConfiguration configuration;
    configuration.width = 1920;
    configuration.height = 1080;
    configuration.displayID = right.displayID;
    auto frames = capture(*factory, configuration, 1);
    ASSERT_FALSE(frames.empty());
    ASSERT_TRUE(frames[0].image);
    // A client at x 2200 lies at 290 in the right monitor's frame; the extra 10 pixels keep the
    // sample off its edge.
    EXPECT_TRUE(showsColour(*frames[0].image, blueRect.x - 1920 + 10, blueRect.y + 10, kBlue));

    configuration.displayID = left.displayID;
    frames = capture(*factory, configuration, 1);
    ASSERT_FALSE(frames.empty());
    ASSERT_TRUE(frames[0].image);
    // The same frame position on the left monitor holds only background, so each capture reads
    // only its own monitor.
    EXPECT_TRUE(showsColour(*frames[0].image, blueRect.x - 1920 + 10, blueRect.y + 10, kBlack));
}

TEST_F(ShmScreenCapture, CannotOpenTheScreenOfAMissingDisplayOrServer) {
    // makeSession must throw rather than return a session that later delivers nothing.
    auto expectCannotOpen = [](ScreenCaptureFactory& factory, uint32_t displayID) {
        ScreenInputConfiguration configuration;
        configuration.displayID = displayID;
        configuration.width = 640;
        configuration.height = 360;
        SerialQueue queue("quill.screen.legacy");
        try {
            factory.makeSession(configuration, queue, [](const VideoFrame&) {});
            ADD_FAILURE() << "no error for display " << displayID;
        } catch (const HelperError& error) {
            // The failure is reported as a writer error.
            EXPECT_EQ(error.kind(), HelperError::Kind::writer);
            // The reason follows the words the host knows.
            EXPECT_EQ(error.text().rfind("cannot open the screen: ", 0), 0u) << error.text();
            // The prefix alone is not enough; a reason must follow it.
            EXPECT_GT(error.text().size(), std::string("cannot open the screen: ").size());
        }
    };
    auto factory = makeShmScreenCaptureFactory();
    {
        // No X server listens on :9999, so no display ID can have an input.
        DisplayVariable nowhere(":9999");  // no server there
        EXPECT_FALSE(factory->hasScreenInput(1));
        expectCannotOpen(*factory, 1);
    }
    DesktopOptions options = silentDesktop();
    // No window manager is needed to show that a live server without this ID still refuses.
    options.windowManager = false;
    TestDesktop desktop(options);
    DisplayVariable display(desktop.display());
    // A display ID that no monitor of this desktop carries.
    expectCannotOpen(*factory, 0x7fff);
}

}  // namespace
}  // namespace quill::test
