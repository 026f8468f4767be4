// The composite screen stream records what the X server shows: the root
// window's background, windows drawn as the server draws them (alpha, shapes,
// a compositing manager's drawing), window frames pixel for pixel and scaled
// uniformly after a resize, and displays that change mode or go away. Every
// frame is compared with the server's own picture of that moment.
// gtest first: X11 defines None as a macro.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/HostClock.h"
#include "base/FitInside.h"
#include "x11/ScaledDraw.h"
#include "ScreenCaptureTestSupport.h"
#include "ServerPicture.h"
#include "StreamTestSupport.h"
#include "support/DesktopTest.h"
#include "support/TestDesktop.h"

namespace quill::test {
namespace {

// Polls `done` until it holds; false after the wait guard.
bool eventually(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + kWaitGuard;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void runOrFail(TestDesktop& desktop, const std::vector<std::string>& argv) {
    ProcessResult result = desktop.run(argv);
    ASSERT_EQ(result.status, 0) << argv[0] << ": " << result.err;
}

// The first complete frame made after host time `after`.
std::optional<VideoFrame> frameAfter(RunningStream& running, double after) {
    std::optional<VideoFrame> found;
    running.output.waitUntil([&](const CollectingOutput& o) {
        for (const VideoFrame& frame : o.framesSoFar())
            if (frame.status == FrameStatus::complete && frame.pts > after) {
                found = frame;
                return true;
            }
        return false;
    });
    return found;
}

// The picture of the latest complete frame so far (empty before the first).
NV12Image latestFrame(RunningStream& running) {
    auto frames = running.output.frames();
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame)
        if (frame->status == FrameStatus::complete && frame->image) return *frame->image;
    return {};
}

// `picture` with the pixels of `inside` (same size) in `rect`.
ServerPicture pasted(ServerPicture picture, const ServerPicture& inside, const PixelRect& rect) {
    const PixelRect clipped = rect.intersection(PixelRect{0, 0, picture.width, picture.height});
    for (int y = clipped.y; y < clipped.maxY(); ++y)
        for (int x = clipped.x; x < clipped.maxX(); ++x)
            picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)] = inside.at(x, y);
    return picture;
}

bool compositingManagerRuns(const std::string& display) {
    X11Connection connection(display.c_str());
    return XGetSelectionOwner(connection.display(), XInternAtom(connection.display(), "_NET_WM_CM_S0", False)) != None;
}

struct Scene {
    const char* name;
    std::vector<std::string> tools;
    // Sets the root up and opens windows; returns the pixel (root
    // coordinates) that shows the scene has been drawn, with the colour it
    // must not have any more, or nothing to wait for.
    std::function<void(TestDesktop&)> prepare;
    bool withExclusion;  // also recorded with a left-out window on top
    // The desktop's size; large screens are read back and converted in bands.
    int width = 1024;
    int height = 768;
    // Further options of the left-out window: over an override-redirect
    // window, only another one shows.
    std::vector<std::string> leftOutOptions = {};
};

class DisplayScenes : public ::testing::TestWithParam<Scene> {};

TEST_P(DisplayScenes, DisplayRecordingShowsWhatTheServerShows) {
    const Scene& scene = GetParam();
    DesktopOptions options = silentDesktop();
    options.width = scene.width;
    options.height = scene.height;
    std::vector<std::string> tools = desktopTools(options);
    tools.insert(tools.end(), scene.tools.begin(), scene.tools.end());
    if (!requireTools(tools)) GTEST_SKIP() << "tools missing";
    TestDesktop desktop(options);
    DisplayVariable display(desktop.display());
    scene.prepare(desktop);
    if (HasFatalFailure()) return;
    auto monitors = monitorsOf(desktop.display());
    ASSERT_EQ(monitors.size(), 1u);
    const PixelRect screen = monitors[0].bounds;

    ContentFilter filter;
    filter.displayID = monitors[0].displayID;
    const ServerPicture before = readScreen(desktop.display(), screen);
    {
        RunningStream running(filter, sized(screen.width, screen.height));
        VideoFrame frame = running.firstFrame();
        ASSERT_TRUE(frame.image);
        expectShows(showsPicture(*frame.image,
                                 toNV12(readScreen(desktop.display(), screen), screen.width, screen.height), screen),
                    std::string(scene.name) + ", nothing left out");
    }
    if (!scene.withExclusion) return;

    // A window left out of the recording: where it is, the recording shows
    // what was there before it came, the root's own picture included.
    std::vector<std::string> leftOut = {"--color", "ffff00", "--pos", "600,80", "--size", "300x500"};
    leftOut.insert(leftOut.end(), scene.leftOutOptions.begin(), scene.leftOutOptions.end());
    TestWindow left = desktop.openWindow(leftOut);
    const Frame leftFrame = frameOf(desktop.display(), left.id);
    filter.excludedProcessIDs = {left.pid};
    RunningStream running(filter, sized(screen.width, screen.height));
    VideoFrame frame = running.firstFrame();
    ASSERT_TRUE(frame.image);
    ServerPicture expected = pasted(readScreen(desktop.display(), screen), before, leftFrame.rect);
    expectShows(showsPicture(*frame.image, toNV12(expected, screen.width, screen.height), screen),
                std::string(scene.name) + ", one window left out");
}

void openTwoWindows(TestDesktop& desktop) {
    desktop.openWindow({"--color", "3060c0", "--pos", "100,100", "--size", "300x200"});
    desktop.openWindow({"--color", "c06030", "--pos", "250,200", "--size", "300x200"});
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, DisplayScenes,
    ::testing::Values(
        Scene{"root colour", {"xsetroot"},
              [](TestDesktop& desktop) {
                  runOrFail(desktop, {"xsetroot", "-solid", "#3a6b8c"});
                  openTwoWindows(desktop);
              },
              true},
        Scene{"root picture", {"hsetroot"},
              [](TestDesktop& desktop) {
                  // A gradient wallpaper, set as wallpaper setters do
                  // (background pixmap and _XROOTPMAP_ID).
                  runOrFail(desktop, {"hsetroot", "-add", "#c03020", "-add", "#2040c0", "-gradient", "30"});
                  openTwoWindows(desktop);
              },
              true},
        Scene{"ARGB and shaped windows over white", {"xsetroot"},
              [](TestDesktop& desktop) {
                  runOrFail(desktop, {"xsetroot", "-solid", "#ffffff"});
                  desktop.openWindow({"--color", "800000", "--argb", "0.5", "--pos", "80,80", "--size", "300x200"});
                  desktop.openWindow({"--color", "208020", "--shape", "disc", "--pos", "200,320", "--size", "300x300"});
              },
              true},
        Scene{"compositing manager with a translucent window", {"xsetroot", "xcompmgr"},
              [](TestDesktop& desktop) {
                  runOrFail(desktop, {"xsetroot", "-solid", "#5a7a5a"});
                  desktop.spawn({"xcompmgr", "-c"});  // with shadows
                  ASSERT_TRUE(eventually([&] { return compositingManagerRuns(desktop.display()); }));
                  desktop.openWindow({"--color", "3060c0", "--pos", "100,100", "--size", "300x200"});
                  desktop.openWindow({"--color", "c06030", "--pos", "250,200", "--size", "300x200", "--opacity",
                                      "0.5"});
                  // Drawn once the translucent window shows what is below it.
                  ASSERT_TRUE(eventually([&] {
                      ServerPicture pixel = readScreen(desktop.display(), PixelRect{270, 260, 1, 1});
                      return !pixel.pixels.empty() && pixel.at(0, 0) != 0xc06030;
                  }));
              },
              false},
        Scene{"large screen with a root picture", {"hsetroot"},
              [](TestDesktop& desktop) {
                  // Windows across the borders of the bands (every 360 rows)
                  // the screen is read back and converted in.
                  runOrFail(desktop, {"hsetroot", "-add", "#c03020", "-add", "#2040c0", "-gradient", "30"});
                  desktop.openWindow({"--color", "3060c0", "--pos", "100,300", "--size", "900x500"});
                  desktop.openWindow({"--color", "c06030", "--pos", "1500,700", "--size", "700x720"});
              },
              true, 2560, 1440},
        Scene{"full screen window on a large screen", {},
              [](TestDesktop& desktop) {
                  // Beyond every edge of the screen, so that the picture
                  // starts inside its pixmap; read back in bands.
                  desktop.openWindow({"--chart", "--override-redirect", "--pos", "-10,-20", "--size", "2590x1490"});
              },
              true, 2560, 1440, {"--override-redirect"}}),
    [](const ::testing::TestParamInfo<Scene>& each) {
        std::string name;
        for (const char* c = each.param.name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

TEST(ScreenFidelity, AWindowToLeaveOutThatAppearsMidRecordingIsLeftOutUntilItGoes) {
    DesktopOptions options = silentDesktop();
    options.width = 1024;
    options.height = 768;
    std::vector<std::string> tools = desktopTools(options);
    tools.push_back("xsetroot");
    if (!requireTools(tools)) GTEST_SKIP() << "tools missing";
    TestDesktop desktop(options);
    DisplayVariable display(desktop.display());
    runOrFail(desktop, {"xsetroot", "-solid", "#3a6b8c"});
    openTwoWindows(desktop);
    auto monitors = monitorsOf(desktop.display());
    ASSERT_EQ(monitors.size(), 1u);
    const PixelRect screen = monitors[0].bounds;
    constexpr int kLeftOutPid = 999999;  // no process of the desktop has it

    ContentFilter filter;
    filter.displayID = monitors[0].displayID;
    filter.excludedProcessIDs = {kLeftOutPid};
    RunningStream running(filter, sized(screen.width, screen.height));
    ASSERT_TRUE(running.firstFrame().image);
    const ServerPicture before = readScreen(desktop.display(), screen);

    TestWindow left = desktop.openWindow(
        {"--color", "ffff00", "--pos", "200,150", "--size", "300x300", "--pid", std::to_string(kLeftOutPid)});
    const Frame leftFrame = frameOf(desktop.display(), left.id);
    const NV12Image withoutIt = toNV12(pasted(readScreen(desktop.display(), screen), before, leftFrame.rect),
                                       screen.width, screen.height);
    EXPECT_TRUE(eventually([&] { return showsPicture(latestFrame(running), withoutIt, screen); }))
        << "the window that came is left out: " << showsPicture(latestFrame(running), withoutIt, screen).message();

    desktop.stop(left.pid);
    ASSERT_TRUE(eventually([&] { return readScreen(desktop.display(), screen).pixels == before.pixels; }));
    const NV12Image again = toNV12(before, screen.width, screen.height);
    EXPECT_TRUE(eventually([&] { return showsPicture(latestFrame(running), again, screen); }))
        << showsPicture(latestFrame(running), again, screen).message();
}

// The bounding box of the green pixels in the frame: luma above `luma`, both
// chroma samples well below grey.
PixelRect greenBox(const NV12Image& image, int luma) {
    int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (const uint8_t* uv = image.uv() + size_t(y / 2) * image.strideUV + size_t(x / 2) * 2;
                image.y()[size_t(y) * image.strideY + size_t(x)] > luma && uv[0] < 100 && uv[1] < 100) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 < 0) return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST(ScreenFidelity, WindowRecordingKeepsASquareSquareThroughResizeAndIconify) {
    DesktopOptions options = silentDesktop();
    std::vector<std::string> tools = desktopTools(options);
    tools.push_back("xdotool");
    if (!requireTools(tools)) GTEST_SKIP() << "tools missing";
    TestDesktop desktop(options);
    DisplayVariable display(desktop.display());
    // A dark window with a bright 100x100 square in its middle.
    TestWindow window = desktop.openWindow(
        {"--color", "202020", "--square", "00ff00", "--pos", "200,150", "--size", "400x300"});
    const Frame frame = frameOf(desktop.display(), window.id);
    const int width = frame.rect.width / 2 * 2, height = frame.rect.height / 2 * 2;
    constexpr int kBright = 100;  // the square's luma is far above it, the window's far below

    ContentFilter filter;
    filter.kind = ContentFilter::Kind::window;
    filter.windowID = static_cast<uint32_t>(window.id);
    RunningStream running(filter, sized(width, height));
    VideoFrame first = running.firstFrame();
    ASSERT_TRUE(first.image);
    PixelRect square = greenBox(*first.image, kBright);
    std::printf("[ compared ] square at rest: %dx%d\n", square.width, square.height);
    EXPECT_EQ(square.width, 100) << "at rest the window is recorded 1:1";
    EXPECT_EQ(square.height, 100);

    // Another aspect ratio: wider and lower than before.
    runOrFail(desktop, {"xdotool", "windowsize", std::to_string(window.id), "700", "250"});
    ASSERT_TRUE(eventually([&] { return frameOf(desktop.display(), window.id).rect.width > frame.rect.width; }));
    // The window redraws its square in its new middle a little after the
    // resize: wait for the recording to show that.
    auto settled = [&](const PixelRect& box) {
        return box.width > 0 && box.width < 100 && std::abs(box.x + box.width / 2 - width / 2) <= 2;
    };
    ASSERT_TRUE(eventually([&] { return settled(greenBox(latestFrame(running), kBright)); }))
        << "the resized window is recorded";
    PixelRect scaled = greenBox(latestFrame(running), kBright);
    std::printf("[ compared ] square after the resize: %dx%d\n", scaled.width, scaled.height);
    EXPECT_LE(std::abs(scaled.width - scaled.height), 2) << "scaled " << scaled.width << "x" << scaled.height;
    EXPECT_LT(scaled.width, 100) << "the wider window is scaled down to fit";
    const PixelRect resizedFrame = frameOf(desktop.display(), window.id).rect;
    const double fit = std::min(double(width) / resizedFrame.width, double(height) / resizedFrame.height);
    EXPECT_NEAR(scaled.width, 100 * fit, 2) << "the frame is scaled to fit the video";
    EXPECT_NEAR(scaled.x + scaled.width / 2.0, width / 2.0, 2) << "and centred";

    // Iconified, the window keeps its last picture.
    const double minimized = hostNow();
    runOrFail(desktop, {"xdotool", "windowminimize", "--sync", std::to_string(window.id)});
    std::optional<VideoFrame> hidden = frameAfter(running, minimized);
    ASSERT_TRUE(hidden) << "no frame after the window was iconified";
    EXPECT_EQ(greenBox(*hidden->image, kBright), scaled) << "an iconified window shows its last picture";
}

// The picture of the server's `area` scaled uniformly into a black output.
NV12Image fittedReference(const ServerPicture& picture, int width, int height) {
    PixelRect fit = fitInsideRect(picture.width, picture.height, width, height);
    NV12Image inner = toNV12(picture, fit.width, fit.height);
    NV12Image out(width, height);
    // Bars are black in the full range the screen is converted with.
    std::fill(out.y(), out.y() + size_t(out.strideY) * size_t(height), uint8_t(0));
    std::fill(out.uv(), out.uv() + size_t(out.strideUV) * size_t(height / 2), uint8_t(128));
    for (int y = 0; y < fit.height; ++y)
        std::copy_n(inner.y() + size_t(y) * inner.strideY, fit.width,
                    out.y() + size_t(fit.y + y) * out.strideY + size_t(fit.x));
    for (int y = 0; y < fit.height / 2; ++y)
        std::copy_n(inner.uv() + size_t(y) * inner.strideUV, fit.width,
                    out.uv() + size_t(fit.y / 2 + y) * out.strideUV + size_t(fit.x));
    return out;
}

TEST(ScreenFidelity, DisplayRecordingFollowsAModeChange) {
    DesktopOptions options = silentDesktop();
    std::vector<std::string> tools = desktopTools(options);
    tools.push_back("xrandr");
    if (!requireTools(tools)) GTEST_SKIP() << "tools missing";
    TestDesktop desktop(options);
    DisplayVariable display(desktop.display());
    runOrFail(desktop, {"xsetroot", "-solid", "#404040"});
    desktop.openWindow({"--color", "3060c0", "--pos", "100,100", "--size", "600x400"});
    desktop.openWindow({"--color", "c06030", "--pos", "1200,500", "--size", "600x400"});  // off the smaller mode
    auto monitors = monitorsOf(desktop.display());
    ASSERT_EQ(monitors.size(), 1u);
    ContentFilter filter;
    filter.displayID = monitors[0].displayID;
    RunningStream running(filter, sized(1920, 1080));
    ASSERT_TRUE(running.firstFrame().image);

    // A 4:3 mode on the 16:9 recording.
    runOrFail(desktop, {"xrandr", "--newmode", "1024x768", "65.00", "1024", "1048", "1184", "1344", "768", "771",
                        "777", "806", "-hsync", "-vsync"});
    runOrFail(desktop, {"xrandr", "--addmode", "screen", "1024x768"});
    runOrFail(desktop, {"xrandr", "--output", "screen", "--mode", "1024x768"});
    ASSERT_TRUE(eventually([&] {
        auto now = monitorsOf(desktop.display());
        return !now.empty() && now[0].bounds.width == 1024;
    }));
    const ServerPicture shown = readScreen(desktop.display(), PixelRect{0, 0, 1024, 768});
    const NV12Image expected = fittedReference(shown, 1920, 1080);
    // Render's and libyuv's bilinear scalers differ a little along edges.
    auto matches = [&] { return showsPicture(latestFrame(running), expected, PixelRect{0, 0, 1920, 1080}, 10, 0.02); };
    eventually(matches);
    expectShows(matches(), "after a mode change to 1024x768");
    EXPECT_TRUE(running.output.stops().empty());
}

TEST(ScreenFidelity, DisplayRecordingStopsWhenTheDisplayGoes) {
    DesktopOptions options = silentDesktop();
    options.width = 2560;
    options.height = 720;
    options.twoMonitors = true;
    if (!requireTools(desktopTools(options))) GTEST_SKIP() << "tools missing";
    TestDesktop desktop(options);
    DisplayVariable display(desktop.display());
    auto monitors = monitorsOf(desktop.display());
    ASSERT_EQ(monitors.size(), 2u);
    ContentFilter filter;
    filter.displayID = monitors[1].displayID;  // RIGHT
    RunningStream running(filter, sized(monitors[1].bounds.width, monitors[1].bounds.height));
    ASSERT_TRUE(running.firstFrame().image);
    runOrFail(desktop, {"xrandr", "--delmonitor", "RIGHT"});
    EXPECT_TRUE(running.output.waitUntil([](const CollectingOutput& o) { return !o.stopsSoFar().empty(); }))
        << "the recording goes on without its display";
    running.stream->stopCapture();
    auto stops = running.output.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_NE(stops[0].find("display"), std::string::npos) << stops[0];
}

}  // namespace
}  // namespace quill::test
