/*
 * Tests X11 input capture and the camera bubble, each on a private X desktop that the test starts
 * for itself. A global test environment runs MainQueue's loop on one thread for the whole program.
 * MainLoop::onMain posts work to that thread and blocks until it returns, so anything that must
 * run on the main thread is set up, queried and removed through it. The tests drive the pointer
 * and keys with xdotool, then compare what XInputEventSource, InputMonitor, X11WindowSystem and
 * CameraBubble report against known places, modifiers and pixels. WindowProbe checks the bubble
 * from a connection of its own. startDesktop must come before any provider is made, because the
 * providers open the display named by DISPLAY.
 */
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/ActivationPolicy.h"
#include "base/HostClock.h"
#include "devices/CameraBubble.h"
#include "input/InputEventMapping.h"
#include "input/InputMonitor.h"
#include "platform/MainQueue.h"
#include "x11/X11WindowSystem.h"
#include "x11/X11Connection.h"
#include "x11/XInputEventSource.h"
#include "support/CountingInputSource.h"
#include "support/DesktopTest.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

namespace quill {
namespace {

using namespace std::chrono_literals;
using test::DesktopOptions;
using test::TestDesktop;

// The main queue's loop, run on a thread of its own. The loop cannot be
// restarted once it quits, so it runs from the first test that needs it to the
// end of the test program, and is joined there.
class MainLoopThread : public ::testing::Environment {
public:
    // call_once makes only the first MainLoop construction start the thread; every later one does
    // nothing, and the loop then runs until TearDown.
    void start() {
        std::call_once(started_, [this] { thread_ = std::thread([] { MainQueue::run(); }); });
    }
    // Runs once, after all tests. If no test ever built a MainLoop, there is no thread to quit or
    // join.
    void TearDown() override {
        if (!thread_.joinable()) return;
        MainQueue::quit();
        thread_.join();
    }

private:
    std::once_flag started_;
    std::thread thread_;
};

// Registered during static initialization, before main runs the tests. GoogleTest owns the
// environment from here and calls its TearDown at the end.
MainLoopThread* const mainLoopThread =
    static_cast<MainLoopThread*>(::testing::AddGlobalTestEnvironment(new MainLoopThread));

class MainLoop {
public:
    MainLoop() { mainLoopThread->start(); }
    // Runs work on the main thread and waits for its result.
    template <typename F>
    auto onMain(F&& work) {
        // The task lives in this frame and the posted lambda holds it by reference. That holds
        // only because result.get() below waits until the task has run, and get() also rethrows
        // any exception thrown by work.
        std::packaged_task<decltype(work())()> task(std::forward<F>(work));
        auto result = task.get_future();
        MainQueue::async([&task] { task(); });
        return result.get();
    }
};

// Waits (a guard time-out, not a speed check) until `done` holds.
template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = 10s) {
    // Polls every 10 ms. done is evaluated at least once, and false is returned only after a
    // failed check that falls past the limit.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class InputAndBubbleTest : public test::DesktopTest {
protected:
    InputAndBubbleTest() : DesktopTest(test::silentDesktop(), {"xdotool", "xrandr"}) {}

    // A desktop without sound.
    void startDesktop(DesktopOptions options) {
        // Called before the desktop starts and before any provider opens an Xlib connection.
        initX11Threads();  // as the application's composition root does
        desktop_ = std::make_unique<TestDesktop>(test::silentDesktop(options));
        // The providers under test open the display named by DISPLAY.
        setenv("DISPLAY", desktop_->display().c_str(), 1);
    }

    // The program name is prepended, and the command runs against this desktop. An ASSERT failure
    // here returns only from this helper, so the calling test carries on past it.
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        auto result = desktop_->run(args);
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // Null until startDesktop; it keeps the desktop alive for the rest of the test.
    std::unique_ptr<TestDesktop> desktop_;
};

// Collects what a global monitor hands out, from the main thread.
struct Received {
    // The callback adds events on the main thread while the test thread reads them, so every
    // access takes the lock. take returns a copy.
    std::mutex lock;
    std::vector<RawInputEvent> events;

    void add(const RawInputEvent& e) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(e);
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    }
    std::vector<RawInputEvent> take() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
};

TEST_F(InputAndBubbleTest, GlobalMonitorSeesButtonsShortcutsAndScrolls) {
    startDesktop({.windowManager = false});
    auto source = makeXInputEventSource();
    MainLoop loop;
    Received received;
    auto handle = loop.onMain([&] {
        return source->addGlobalMonitor([&](const RawInputEvent& e) {
            EXPECT_TRUE(MainQueue::isMainThread());
            received.add(e);
        });
    });
    ASSERT_TRUE(handle);

    // before and after bracket the xdotool run; each timestamp must fall between before - 0.05 and
    // after + 5.
    double before = hostNow();
    // This sequence yields 14 events: clicks 1 to 3 give a down and an up each (6), the three keys
    // give one keyDown each (3), clicks 4 to 6 give one scroll each (3), and click 8 gives a down
    // and an up (2).
    xdotool({"mousemove", "100", "200", "click", "1", "click", "2", "click", "3", "key", "ctrl+c", "key",
             "shift+a", "key", "super+v", "click", "4", "click", "5", "click", "6", "click", "8"});
    double after = hostNow();
    ASSERT_TRUE(eventually([&] { return received.count() >= 14; })) << received.count();
    // The pause lets any surplus event arrive, so the exact size check below can catch it.
    std::this_thread::sleep_for(100ms);  // anything extra would show up now
    auto events = received.take();

    struct Expected {
        InputAction action;
        MouseButton button;  // button events
        bool shortcut;       // shortcut modifiers held
        double dy;
    };
    using enum InputAction;
    using enum MouseButton;
    // Buttons 1, 2 and 3 map to left, other and right. Buttons 4 and 5 scroll with dy 1 and -1,
    // button 6 scrolls with dy 0, and button 8 is "other". The button field is compared only for
    // button events.
    const std::vector<Expected> expected = {
        {buttonDown, left, false, 0},  {buttonUp, left, false, 0},   {buttonDown, other, false, 0},
        {buttonUp, other, false, 0},   {buttonDown, right, false, 0}, {buttonUp, right, false, 0},
        {keyDown, left, true, 0},      {keyDown, left, false, 0},    {keyDown, left, true, 0},
        {scroll, left, false, 1},      {scroll, left, false, -1},    {scroll, left, false, 0},
        {buttonDown, other, false, 0}, {buttonUp, other, false, 0},
    };
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].action, expected[i].action);
        if (expected[i].action == buttonDown || expected[i].action == buttonUp) {
            EXPECT_EQ(events[i].button, expected[i].button);
        }
        // Ctrl and super count as shortcut modifiers; shift does not (events 6, 7 and 8).
        EXPECT_EQ(isShortcut(events[i].modifiers), expected[i].shortcut);
        EXPECT_EQ(events[i].scrollDeltaY, expected[i].dy);
        EXPECT_FALSE(events[i].isRepeat);
        EXPECT_GE(events[i].timestamp, before - 0.05);
        EXPECT_LE(events[i].timestamp, after + 5);
        if (i > 0) {
            EXPECT_GE(events[i].timestamp, events[i - 1].timestamp);
        }
    }
    EXPECT_EQ(events[7].modifiers, Modifier::shift);
    EXPECT_EQ(events[6].modifiers, Modifier::control);
    EXPECT_EQ(events[8].modifiers, Modifier::super);
    // On a single default monitor the reported cursor place equals the X coordinates of the last
    // mousemove.
    EXPECT_EQ(source->cursorLocation(), (Point{100, 200}));

    // The monitor is removed on the main thread, so the later click must not reach received.
    loop.onMain([&] { source->removeMonitor(*handle); });
    xdotool({"click", "1"});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(received.count(), expected.size());  // nothing after removal
}

using test::CountingInputSource;

TEST_F(InputAndBubbleTest, InputMonitorRecordsPlacesOfClicksAndMoves) {
    startDesktop({.windowManager = false});
    auto real = makeXInputEventSource();
    CountingInputSource source(*real);
    MainLoop loop;
    // The pointer is placed before the monitor starts, so its first poll reports a move at x 10.
    xdotool({"mousemove", "10", "10"});
    InputMonitor monitor(hostNow(), source);
    monitor.start();
    // onMain returns only after work queued before it has run, which includes the installation
    // queued by start.
    ASSERT_TRUE(eventually([&] {
        return loop.onMain([] { return true; });  // the installation has run once the main queue answers
    }));
    xdotool({"mousemove", "640", "360", "sleep", "0.1", "click", "1", "mousemove", "700", "400", "sleep", "0.1",
             "click", "2", "key", "ctrl+s"});
    // Five handled events: left down and up, other down and up, and the ctrl+s key.
    ASSERT_TRUE(eventually([&] { return source.handled >= 5; }));
    auto events = monitor.stop();

    std::vector<InputEventJSON> clicks, moves;
    for (const auto& e : events) (e.type == "move" ? moves : clicks).push_back(e);
    ASSERT_EQ(clicks.size(), 5u);
    EXPECT_EQ(clicks[0].type, "down");
    EXPECT_EQ(clicks[0].button, std::string("left"));
    EXPECT_EQ(clicks[0].x, 640);
    EXPECT_EQ(clicks[0].y, 360);
    EXPECT_EQ(clicks[1].type, "up");
    EXPECT_EQ(clicks[2].button, std::string("other"));
    EXPECT_EQ(clicks[2].x, 700);
    EXPECT_EQ(clicks[2].y, 400);
    EXPECT_EQ(clicks[4].type, "key");
    EXPECT_EQ(clicks[4].shortcut, true);
    ASSERT_GE(moves.size(), 3u);  // the first poll, then each new place
    EXPECT_EQ(moves.front().x, 10);
    auto at = [&](double x, double y) {
        for (const auto& m : moves)
            if (m.x == x && m.y == y) return true;
        return false;
    };
    EXPECT_TRUE(at(640, 360));
    EXPECT_TRUE(at(700, 400));
    // Clicks and moves come out of stop merged in t order.
    for (size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].t, events[i - 1].t);
    // The empty task waits until the removal queued by stop has run on the main thread.
    loop.onMain([] {});  // the removal has run
}

TEST_F(InputAndBubbleTest, CursorAndScreensUseThePrimaryMonitorAsOrigin) {
    // A 3840x1080 screen split into LEFT at x 0 (set by xrandr) and a primary RIGHT at x 1920 (set
    // through Xlib).
    startDesktop({.width = 3840, .height = 1080, .windowManager = false});
    // The primary monitor on the right: global space starts at its top-left
    // corner. (xrandr cannot mark a monitor primary; Xlib can.)
    auto left = desktop_->run({"xrandr", "--setmonitor", "LEFT", "1920/508x1080/286+0+0", "none"});
    ASSERT_EQ(left.status, 0) << left.err;
    {
        // The display connection and screen resources are freed when this block ends, before the
        // providers below are made.
        std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
        ASSERT_TRUE(d);
        Window root = DefaultRootWindow(d.get());
        std::unique_ptr<XRRScreenResources, void (*)(XRRScreenResources*)> resources(
            XRRGetScreenResources(d.get(), root), XRRFreeScreenResources);
        ASSERT_TRUE(resources && resources->noutput > 0);
        // One output slot is allocated; it is filled with the screen's first output.
        std::unique_ptr<XRRMonitorInfo, void (*)(XRRMonitorInfo*)> right(XRRAllocateMonitor(d.get(), 1),
                                                                         XRRFreeMonitors);
        right->name = XInternAtom(d.get(), "RIGHT", False);
        right->primary = True;
        right->x = 1920;
        right->width = 1920;
        right->height = 1080;
        right->mwidth = 508;
        right->mheight = 286;
        right->outputs[0] = resources->outputs[0];
        // XSync makes the server apply the monitor before the source queries it.
        XRRSetMonitor(d.get(), root, right.get());
        XSync(d.get(), False);
    }
    auto source = makeXInputEventSource();
    xdotool({"mousemove", "100", "50"});
    // Global space starts at the primary monitor's top-left corner, so X's (100, 50) becomes (100
    // - 1920, 50) = (-1820, 50), and (2000, 1000) becomes (80, 1000).
    EXPECT_EQ(source->cursorLocation(), (Point{-1820, 50}));
    xdotool({"mousemove", "2000", "1000"});
    EXPECT_EQ(source->cursorLocation(), (Point{80, 1000}));

    auto windows = makeX11WindowSystem();
    MainLoop loop;
    auto screens = loop.onMain([&] { return windows->screens(); });
    ASSERT_EQ(screens.size(), 2u);
    // The primary monitor is listed first, at the origin; the left monitor lies at x -1920.
    EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(screens[0].visibleFrame, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(screens[1].frame, (Rect{-1920, 0, 1920, 1080}));
    EXPECT_NE(screens[0].displayNumber, screens[1].displayNumber);
}

// The test's own view of the bubble window, through a separate connection.
struct WindowProbe {
    // connection is declared before display, so display is initialised from an already opened
    // connection.
    std::unique_ptr<Display, int (*)(Display*)> connection{XOpenDisplay(nullptr), XCloseDisplay};
    Display* display = connection.get();

    // The top-level window of this process (by _NET_WM_PID) and its
    // attributes. The server is grabbed meanwhile, so no window can vanish
    // between the listing and the questions.
    std::optional<std::pair<Window, XWindowAttributes>> find() {
        XGrabServer(display);
        std::optional<std::pair<Window, XWindowAttributes>> found;
        Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned count = 0;
        Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        if (XQueryTree(display, root, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                Atom type = 0;
                int format = 0;
                unsigned long n = 0, rest = 0;
                unsigned char* data = nullptr;
                // Reads one CARDINAL from _NET_WM_PID. Xlib returns format-32 data as longs, which
                // is why it is compared through a long. The bubble belongs to this process, so
                // getpid() picks it out.
                if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n,
                                       &rest, &data) == Success &&
                    data && n == 1 && *reinterpret_cast<long*>(data) == getpid()) {
                    XWindowAttributes a{};
                    XGetWindowAttributes(display, children[i], &a);
                    // The first match wins and ends the loop.
                    found = std::make_pair(children[i], a);
                }
                if (data) XFree(data);
            }
        }
        if (children) XFree(children);
        // XSync sends the ungrab right away; until it reaches the server, other clients, the
        // bubble's included, stay blocked.
        XUngrabServer(display);
        XSync(display, False);
        return found;
    }

    // Empty unless the window exists and is mapped and viewable.
    std::optional<XWindowAttributes> viewable() {
        auto found = find();
        if (!found || found->second.map_state != IsViewable) return std::nullopt;
        return found->second;
    }

    // One pixel of the screen as the viewer sees it.
    uint32_t pixel(int x, int y) {
        // Reads a 1x1 image of the root window and keeps the low 24 bits. On failure it returns 0,
        // which reads the same as a black pixel.
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return value;
    }
};

uint32_t grey(int level) { return uint32_t(level) << 16 | uint32_t(level) << 8 | uint32_t(level); }
int greenOf(uint32_t pixel) { return (pixel >> 8) & 0xFF; }

// An NV12 test picture: bright on the left half, dark on the right.
VideoFrame halfBrightFrame() {
    // Luma is 235 on the left half and 16 on the right. The 320x240 chroma plane is set to 128
    // throughout, so the picture is grey only.
    auto image = std::make_shared<NV12Image>(640, 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) image->y()[y * image->strideY + x] = x < 320 ? 235 : 16;
    std::fill(image->uv(), image->uv() + image->strideUV * 240, 128);
    VideoFrame frame;
    frame.image = image;
    return frame;
}

TEST_F(InputAndBubbleTest, BubbleAppearsInTheCornerFollowsDragsAndShowsTheMirroredPicture) {
    startDesktop({.windowManager = true});
    auto windows = makeX11WindowSystem();
    MainLoop loop;
    // With the prohibited policy no windows are allowed; accessory allows them.
    setActivationPolicy(ActivationPolicy::prohibited);
    EXPECT_FALSE(windows->windowsAllowed());
    setActivationPolicy(ActivationPolicy::accessory);
    EXPECT_TRUE(windows->windowsAllowed());

    auto screens = loop.onMain([&] { return windows->screens(); });
    ASSERT_EQ(screens.size(), 1u);
    auto bubble = CameraBubble::make(*windows);
    bubble->show(screens[0].displayNumber, [] { return false; });

    WindowProbe probe;
    ASSERT_TRUE(probe.display);
    std::optional<XWindowAttributes> a;
    ASSERT_TRUE(eventually([&] { return (a = probe.viewable()).has_value(); }));
    // A 176-point bubble sits 36 points from the right and bottom edges of the 1920x1080 screen: x
    // 1920 - 36 - 176 = 1708, y 868.
    EXPECT_EQ(a->x, 1920 - 36 - 176);
    EXPECT_EQ(a->y, 1080 - 36 - 176);
    EXPECT_EQ(a->width, 176);
    EXPECT_EQ(a->height, 176);
    EXPECT_TRUE(a->override_redirect);
    int count = 0, ordering = 0;
    XRectangle* shape = XShapeGetRectangles(probe.display, probe.find()->first, ShapeBounding, &count, &ordering);
    // The bounding shape is a circle, built from one rectangle per row, so it has far more than
    // 100 rectangles.
    EXPECT_GT(count, 100);  // a circle, row by row
    if (shape) XFree(shape);

    auto center = bubble->center();
    ASSERT_TRUE(center);
    // The centre is the top-left corner plus half the size: 1708 + 88 = 1796.
    EXPECT_EQ(*center, (Point{1920 - 36 - 88, 1080 - 36 - 88}));

    // The placeholder: the glyph in the middle, the ring at the edge, the dark disc between.
    int left = a->x, top = a->y;
    // Pixels sampled at the centre, one point below the top edge, and 30 points below it.
    ASSERT_TRUE(eventually([&] { return probe.pixel(left + 88, top + 88) == grey(154); }))
        << std::hex << probe.pixel(left + 88, top + 88);
    EXPECT_EQ(probe.pixel(left + 88, top + 1), grey(221));
    EXPECT_EQ(probe.pixel(left + 88, top + 30), grey(31));

    // The camera picture, mirrored: the bright left half of the camera shows on the right.
    bubble->presentFrame(halfBrightFrame());
    bubble->reveal();
    // Mirrored, the camera's bright left half shows at the bubble's x + 140 and its dark right
    // half at x + 36.
    EXPECT_TRUE(eventually([&] {
        return greenOf(probe.pixel(left + 140, top + 88)) > 240 && greenOf(probe.pixel(left + 36, top + 88)) < 10;
    })) << std::hex << probe.pixel(left + 140, top + 88) << " " << probe.pixel(left + 36, top + 88);

    // Dragged by the mouse, the window and its reported centre follow.
    xdotool({"mousemove", std::to_string(left + 88), std::to_string(top + 88)});
    // The drag starts at the bubble's centre and ends at (800, 400), so the window's top-left
    // lands at 800 - 88 and its centre at the pointer.
    xdotool({"mousedown", "1", "mousemove", "900", "500", "mousemove", "800", "400", "mouseup", "1"});
    ASSERT_TRUE(eventually([&] { return (a = probe.viewable()) && a->x == 800 - 88; }));
    EXPECT_EQ(a->y, 400 - 88);
    center = bubble->center();
    ASSERT_TRUE(center);
    EXPECT_EQ(*center, (Point{800, 400}));

    // Once hidden, the window stops being viewable and center reports nothing.
    bubble->hide();
    EXPECT_TRUE(eventually([&] { return !probe.viewable(); }));
    EXPECT_FALSE(bubble->center());
}

}  // namespace
}  // namespace quill
