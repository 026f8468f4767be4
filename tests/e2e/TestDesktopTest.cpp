// The end-to-end harness itself: the private desktop and the test window
// program. Every other end-to-end test stands on these.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DesktopTest.h"

namespace quill::test {
namespace {

// Closes the X connection when a DisplayPtr goes out of scope; std::unique_ptr skips its deleter
// for a null pointer, so a failed XOpenDisplay never reaches XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a fresh client connection to the desktop's own display. It uses EXPECT rather than ASSERT
// because a fatal gtest assertion cannot sit in a function returning a value, so callers must
// check for null themselves.
DisplayPtr connect(const TestDesktop& desktop) {
    DisplayPtr display(XOpenDisplay(desktop.display().c_str()));
    EXPECT_NE(display, nullptr) << "cannot open " << desktop.display();
    return display;
}

// One property of a window: its type name and its items (32-bit items as
// numbers, 8-bit ones as one text).
struct Property {
    std::string type;
    std::vector<unsigned long> numbers;
    std::string text;
};

// Releases Xlib-allocated buffers such as atom names and property data; like DisplayCloser, it is
// never handed a null pointer.
struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// Gives an empty string when the server returns no name for the atom, so comparisons fail instead
// of dereferencing null.
std::string atomName(Display* display, unsigned long atom) {
    XPtr<char> name(XGetAtomName(display, atom));
    return name ? name.get() : "";
}

// Returns nullopt both when the request fails and when the window lacks the property, which the
// server reports as type None. The length argument 4096 counts 32-bit units, so at most 16 KiB of
// data is read.
std::optional<Property> property(Display* display, ::Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    int status = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False,
                                    AnyPropertyType, &type, &format, &count, &after, &raw);
    // Taken into ownership before any early return, so the buffer is freed on every path.
    XPtr<unsigned char> data(raw);
    if (status != Success || type == None) return std::nullopt;
    Property result;
    result.type = atomName(display, type);
    if (format == 32) {
        // Xlib hands 32-bit items over as (sign-extended) longs.
        auto* items = reinterpret_cast<const long*>(data.get());
        // The mask keeps only the low 32 bits. For example, 0xffffffff arrives on a 64-bit long as
        // -1, casts to 0xffffffffffffffff and is masked back to 0xffffffff.
        for (unsigned long i = 0; i < count; ++i)
            result.numbers.push_back(static_cast<unsigned long>(items[i]) & 0xffffffffUL);
    } else if (format == 8) {
        // Uses the byte count rather than stopping at a NUL, so lists such as WM_CLASS keep their
        // embedded NUL separators.
        result.text.assign(reinterpret_cast<const char*>(data.get()), count);
    }
    return result;
}

// The text of an 8-bit property, "(absent)" without one.
std::string textOf(Display* display, ::Window window, const char* name) {
    // Also gives "(absent)" for a property that exists in 32-bit format, because text is then
    // empty only if the property is missing.
    auto found = property(display, window, name);
    return found ? found->text : "(absent)";
}

// An empty vector stands for both a missing property and one that is not 32-bit.
std::vector<unsigned long> numbersOf(Display* display, ::Window window, const char* name) {
    auto found = property(display, window, name);
    return found ? found->numbers : std::vector<unsigned long>{};
}


// The blocks of `pw-cli ls Node`, one per node.
std::vector<std::string> nodeBlocks(const std::string& listing) {
    // Any lines before the first node header are dropped, because no block exists yet to receive
    // them.
    std::vector<std::string> blocks;
    std::stringstream stream(listing);
    for (std::string line; std::getline(stream, line);) {
        // Each header line opens a new block and is itself stored as that block's first line.
        if (line.find("type PipeWire:Interface:Node") != std::string::npos) blocks.emplace_back();
        if (!blocks.empty()) blocks.back() += line + "\n";
    }
    return blocks;
}

// Both the name and the media class must appear in the same node's block, so a name matched in one
// node and a class in another do not count.
bool hasNode(const std::string& listing, const std::string& name, const std::string& mediaClass) {
    for (const auto& block : nodeBlocks(listing)) {
        if (block.find("node.name = \"" + name + "\"") != std::string::npos &&
            block.find("media.class = \"" + mediaClass + "\"") != std::string::npos)
            return true;
    }
    return false;
}

// The fullest desktop there is, and xprop to read the window manager's marks.
class TestDesktopTest : public DesktopTest {
protected:
    TestDesktopTest() : DesktopTest(DesktopOptions{.width = 3840, .twoMonitors = true}, {"xprop"}) {}
};

// The fixture's own desktop is separate; this test builds a second desktop with the same size and
// monitor options and checks it through its own tools.
TEST_F(TestDesktopTest, FullDesktopHasTwoMonitorsWindowManagerSoundAndCamera) {
    DesktopOptions options;
    options.width = 3840;
    options.twoMonitors = true;
    TestDesktop desktop(options);

    ProcessResult monitors = desktop.run({"xrandr", "--listmonitors"});
    ASSERT_EQ(monitors.status, 0) << monitors.err;
    EXPECT_NE(monitors.out.find("Monitors: 2\n"), std::string::npos) << monitors.out;
    // xrandr prints width/mm-width x height/mm-height +x+y, so the 3840-pixel screen splits into
    // two 1920-pixel monitors at x 0 and x 1920.
    EXPECT_NE(monitors.out.find("LEFT 1920/508x1080/286+0+0"), std::string::npos) << monitors.out;
    EXPECT_NE(monitors.out.find("RIGHT 1920/508x1080/286+1920+0"), std::string::npos) << monitors.out;

    // A window manager that follows EWMH sets this property on the root, and xprop prints "window
    // id" only when the property is present.
    ProcessResult wm = desktop.run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    EXPECT_NE(wm.out.find("window id"), std::string::npos) << wm.out << wm.err;

    EXPECT_EQ(desktop.run({"pactl", "get-default-sink"}).out, "testsink\n");
    EXPECT_EQ(desktop.run({"pactl", "get-default-source"}).out, "testmic\n");
    std::string sources = desktop.run({"pactl", "list", "short", "sources"}).out;
    EXPECT_NE(sources.find("\ttestsink.monitor\t"), std::string::npos) << sources;
    EXPECT_NE(sources.find("\ttestmic\t"), std::string::npos) << sources;

    ProcessResult nodes = desktop.run({"pw-cli", "ls", "Node"});
    EXPECT_TRUE(hasNode(nodes.out, "testcam", "Video/Source")) << nodes.out;
    EXPECT_TRUE(hasNode(nodes.out, "testsink", "Audio/Sink")) << nodes.out;
    EXPECT_TRUE(hasNode(nodes.out, "micfeed", "Audio/Sink")) << nodes.out;
}

// The window manager is also turned off, so only the sound and camera options differ from the full
// desktop.
TEST_F(TestDesktopTest, SoundWithoutCameraHasNoCameraNode) {
    DesktopOptions options;
    options.windowManager = false;
    options.camera = false;
    TestDesktop desktop(options);

    ProcessResult nodes = desktop.run({"pw-cli", "ls", "Node"});
    EXPECT_TRUE(hasNode(nodes.out, "micfeed", "Audio/Sink")) << nodes.out;
    EXPECT_FALSE(hasNode(nodes.out, "testcam", "Video/Source")) << nodes.out;
}

// The parameter selects whether the Composite extension is enabled, and the instantiation below
// runs the test as On and Off.
class DesktopCompositeTest : public DesktopTest, public ::testing::WithParamInterface<bool> {
protected:
    DesktopCompositeTest() : DesktopTest(silentDesktop()) {}
};

TEST_P(DesktopCompositeTest, ScreenSizeAndCompositeFollowTheOptions) {
    DesktopOptions options;
    options.width = 1280;
    options.height = 720;
    options.composite = GetParam();
    options.windowManager = false;
    options.sound = false;
    TestDesktop desktop(options);

    DisplayPtr display = connect(desktop);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(DisplayWidth(display.get(), 0), 1280);
    EXPECT_EQ(DisplayHeight(display.get(), 0), 720);
    int opcode = 0, event = 0, error = 0;
    // XQueryExtension returns an Xlib Bool, so it is compared with True to yield a C++ bool that
    // can match the parameter.
    EXPECT_EQ(XQueryExtension(display.get(), "Composite", &opcode, &event, &error) == True, GetParam());
    for (const char* extension : {"RANDR", "RENDER", "DAMAGE", "MIT-SHM", "XInputExtension", "XFIXES"})
        EXPECT_TRUE(XQueryExtension(display.get(), extension, &opcode, &event, &error)) << extension;
}

INSTANTIATE_TEST_SUITE_P(Composite, DesktopCompositeTest, ::testing::Values(true, false),
                         [](const auto& test) { return test.param ? "On" : "Off"; });

// Sound and the window manager are off so that only the desktop's own lifetime is under test.
TEST_F(TestDesktopTest, DesktopsAreIndependentAndEndTheirProcesses) {
    DesktopOptions options;
    options.windowManager = false;
    options.sound = false;

    TestDesktop kept(options);
    std::string runtimeDir;
    pid_t sleeper = -1;
    {
        TestDesktop other(options);
        EXPECT_NE(other.display(), kept.display());
        EXPECT_NE(other.runtimeDir(), kept.runtimeDir());
        EXPECT_EQ(other.environment().at("DISPLAY"), other.display());
        runtimeDir = other.runtimeDir();
        // kill with signal 0 checks only that the process exists and sends nothing, so it confirms
        // the sleeper is alive inside the scope and gone after the destructor.
        sleeper = other.spawn({"sleep", "600"});
        ASSERT_EQ(::kill(sleeper, 0), 0);
    }
    EXPECT_NE(::kill(sleeper, 0), 0) << "a spawned process outlived its desktop";
    // When QUILL_KEEP_DESKTOP is set, the directory check is skipped.
    if (std::getenv("QUILL_KEEP_DESKTOP") == nullptr) {
        EXPECT_FALSE(std::filesystem::exists(runtimeDir));
    }
    // The remaining desktop still answers.
    EXPECT_NE(connect(kept), nullptr);
}

// scripts/with-desktop and the benchmarks run their commands through this
// program: the command sees the desktop (and nothing that would lead it to
// another display), its status comes back, and the desktop is gone after it.
TEST_F(TestDesktopTest, TheDesktopProgramRunsACommandInsideAndEndsTheDesktopAfterIt) {
    // WAYLAND_DISPLAY is set so that the check can show the program removing it, and BENCH_SETTING
    // shows that other variables pass through unchanged.
    Environment env = baseEnvironment();
    env["WAYLAND_DISPLAY"] = "wayland-elsewhere";
    env["BENCH_SETTING"] = "kept";
    // The script exits 3 only if the X server named by QUILL_XVFB_PID is alive; otherwise it ends
    // with kill's failing status. A result of 3 therefore proves both that the server was running
    // and that the command's status came back.
    ProcessResult result = runProcess(
        {QUILL_TESTDESKTOP, "--size", "1280x720", "--no-sound", "--", "sh", "-c",
         "xrandr --current | head -n 1; echo \"$XDG_RUNTIME_DIR ${WAYLAND_DISPLAY-none} $BENCH_SETTING\"; "
         "kill -0 \"$QUILL_XVFB_PID\" && exit 3"},
        env);
    ASSERT_EQ(result.status, 3) << result.out << result.err;
    std::istringstream lines(result.out);
    std::string screen, runtimeDir, wayland, setting;
    std::getline(lines, screen);
    // The second output line is split on whitespace into the runtime directory, the Wayland value
    // and the setting, which relies on the runtime directory path containing no spaces.
    lines >> runtimeDir >> wayland >> setting;
    EXPECT_NE(screen.find("current 1280 x 720"), std::string::npos) << screen;
    // ${WAYLAND_DISPLAY-none} prints none only when the variable is unset, so this shows the
    // program removed it rather than emptying it.
    EXPECT_EQ(wayland, "none");
    EXPECT_EQ(setting, "kept");
    ASSERT_FALSE(runtimeDir.empty());
    if (std::getenv("QUILL_KEEP_DESKTOP") == nullptr) {
        EXPECT_FALSE(std::filesystem::exists(runtimeDir)) << "the desktop outlived the command";
    }

    // A size that is not WIDTHxHEIGHT must be rejected with status 64 before any command runs.
    ProcessResult misuse = runProcess({QUILL_TESTDESKTOP, "--size", "large", "true"}, baseEnvironment());
    EXPECT_EQ(misuse.status, 64) << misuse.err;
}

// --- the test window program ------------------------------------------------

class TestWindowTest : public DesktopTest {
protected:
    TestWindowTest() : DesktopTest(silentDesktop()) {}

    // The base SetUp runs first. If it skipped or failed, no desktop is built, and desktop_ and
    // display_ stay empty.
    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        // Each test gets its own desktop, created here rather than in the constructor so that the
        // base SetUp decides first.
        desktop_.emplace(silentDesktop());
        display_ = connect(*desktop_);
        ASSERT_NE(display_, nullptr);
    }

    // Looks the window id up in the root's _NET_CLIENT_LIST, the list a managing window manager
    // keeps of its client windows, and gives false if the list is missing.
    bool inClientList(unsigned long window) {
        auto list = property(display_.get(), DefaultRootWindow(display_.get()), "_NET_CLIENT_LIST");
        if (!list) return false;
        for (unsigned long id : list->numbers) {
            if (id == window) return true;
        }
        return false;
    }

    // The colour of one screen pixel as 0xRRGGBB.
    unsigned long pixelAt(int x, int y) {
        // XDestroyImage is a macro, so a lambda wraps it to give the unique_ptr a callable deleter
        // type.
        auto destroy = [](XImage* image) { XDestroyImage(image); };   // a macro in Xutil.h
        std::unique_ptr<XImage, decltype(destroy)> image(
            XGetImage(display_.get(), DefaultRootWindow(display_.get()), x, y, 1, 1, AllPlanes, ZPixmap), destroy);
        // ~0UL can never equal a real colour, because a real result is masked to the range 0 to
        // 0xffffff.
        if (!image) return ~0UL;
        return XGetPixel(image.get(), 0, 0) & 0xffffff;
    }

    // display_ is declared after desktop_, so it is destroyed first and the connection closes
    // before its desktop goes away.
    std::optional<TestDesktop> desktop_;
    DisplayPtr display_;
};

TEST_F(TestWindowTest, SetsEveryRequestedPropertyAndPaintsItsColour) {
    TestWindow window = desktop_->openWindow({"--title", "Quill Test", "--class", "quilltest.QuillTest", "--pid",
                                              "4242", "--size", "320x240", "--pos", "200,150", "--opacity", "0.5",
                                              "--type", "utility", "--skip-taskbar", "--gtk-app-id",
                                              "org.quill.Test", "--color", "ff8000"});
    Display* display = display_.get();

    EXPECT_EQ(textOf(display, window.id, "_NET_WM_NAME"), "Quill Test");
    EXPECT_EQ(textOf(display, window.id, "WM_NAME"), "Quill Test");
    // The class option "quilltest.QuillTest" is expected as instance and class names, each ending
    // in NUL, for 10 + 10 = 20 bytes.
    EXPECT_EQ(textOf(display, window.id, "WM_CLASS"), std::string("quilltest\0QuillTest\0", 20));
    EXPECT_EQ(numbersOf(display, window.id, "_NET_WM_PID"), std::vector<unsigned long>{4242});
    // An opacity of 0.5 is expected as half of 2^32, which is 0x80000000.
    EXPECT_EQ(numbersOf(display, window.id, "_NET_WM_WINDOW_OPACITY"),
              std::vector<unsigned long>{0x80000000UL});
    auto type = property(display, window.id, "_NET_WM_WINDOW_TYPE");
    ASSERT_TRUE(type && type->numbers.size() == 1);
    EXPECT_EQ(atomName(display, type->numbers[0]), "_NET_WM_WINDOW_TYPE_UTILITY");
    auto state = property(display, window.id, "_NET_WM_STATE");
    ASSERT_TRUE(state);
    std::vector<std::string> states;
    for (unsigned long atom : state->numbers) states.push_back(atomName(display, atom));
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end());
    EXPECT_EQ(textOf(display, window.id, "_GTK_APPLICATION_ID"), "org.quill.Test");
    EXPECT_TRUE(inClientList(window.id));

    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display, window.id, &attributes));
    EXPECT_EQ(attributes.width, 320);
    EXPECT_EQ(attributes.height, 240);
    int x = 0, y = 0;
    ::Window child = 0;
    // The window's origin is converted to root coordinates because pixelAt reads from the root.
    // The two samples are the centre (160,120) and a point 2 pixels in from the top-left corner.
    XTranslateCoordinates(display, window.id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    EXPECT_EQ(pixelAt(x + 160, y + 120), 0xff8000UL);
    EXPECT_EQ(pixelAt(x + 2, y + 2), 0xff8000UL);
}

// plain uses every default, while bare drops its title and pid and asks for an explicit type.
TEST_F(TestWindowTest, DefaultsAndOmissions) {
    TestWindow plain = desktop_->openWindow({});
    TestWindow bare = desktop_->openWindow({"--no-title", "--no-pid", "--type", "normal"});
    Display* display = display_.get();

    // By default the program records its own process id, which matches the pid the desktop
    // reports.
    EXPECT_EQ(numbersOf(display, plain.id, "_NET_WM_PID"),
              std::vector<unsigned long>{static_cast<unsigned long>(plain.pid)});
    EXPECT_FALSE(property(display, plain.id, "_NET_WM_WINDOW_TYPE")) << "no type unless asked";
    EXPECT_FALSE(property(display, plain.id, "_NET_WM_WINDOW_OPACITY"));
    EXPECT_FALSE(property(display, plain.id, "_GTK_APPLICATION_ID"));

    EXPECT_FALSE(property(display, bare.id, "WM_NAME"));
    EXPECT_FALSE(property(display, bare.id, "_NET_WM_NAME"));
    EXPECT_FALSE(property(display, bare.id, "_NET_WM_PID"));
    auto type = property(display, bare.id, "_NET_WM_WINDOW_TYPE");
    ASSERT_TRUE(type && type->numbers.size() == 1);
    EXPECT_EQ(atomName(display, type->numbers[0]), "_NET_WM_WINDOW_TYPE_NORMAL");
    EXPECT_TRUE(inClientList(plain.id));
    EXPECT_TRUE(inClientList(bare.id));
}

// An override-redirect window is mapped where it asks to be, at (30,40), and is expected to stay
// out of the client list.
TEST_F(TestWindowTest, OverrideRedirectWindowIsNotManaged) {
    TestWindow window = desktop_->openWindow({"--override-redirect", "--pos", "30,40", "--size", "50x60"});
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display_.get(), window.id, &attributes));
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(attributes.x, 30);
    EXPECT_EQ(attributes.y, 40);
    EXPECT_FALSE(inClientList(window.id));
}

// The window must first be in the client list, so its later disappearance is meaningful.
TEST_F(TestWindowTest, StoppedWindowDisappears) {
    TestWindow window = desktop_->openWindow({"--title", "Going"});
    ASSERT_TRUE(inClientList(window.id));
    desktop_->stop(window.pid);
    EXPECT_NE(::kill(window.pid, 0), 0);
    // The server destroys the window when it notices the closed connection.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool gone = false;
    // Polls up to 500 times at 10 ms, which is about 5 seconds, for the server to drop the window.
    for (int attempt = 0; attempt < 500 && !gone; ++attempt) {
        XWindowAttributes attributes{};
        gone = !XGetWindowAttributes(display_.get(), window.id, &attributes);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XSetErrorHandler(previous);
    EXPECT_TRUE(gone) << "the window is still there";
}

// --- the quill-capture process wrapper ----------------------------------------

TEST(QuillProcessTest, ReadsLinesUntilTheEndAndReportsTheExit) {
    // After the single JSON line, readLine returns an empty string at end of output.
    QuillProcess quill(nullptr, {"version"});
    EXPECT_EQ(quill.readLine(20), "{\"version\":\"0.1.0\"}");
    EXPECT_EQ(quill.readLine(20), "") << "end of output";
    ProcessResult result = quill.finish(20);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(result.timedOut);
    // finish's out holds only output that had not been read yet, while lines() keeps every line
    // that was read.
    EXPECT_EQ(result.out, "") << "everything was read already";
    EXPECT_EQ(quill.lines(), std::vector<std::string>{"{\"version\":\"0.1.0\"}"});
    // Writing to a process that has gone must not kill the test.
    quill.write("stop\n");
    quill.closeInput();
}

TEST(QuillProcessTest, WaitForSkipsToTheTypeAndFinishKeepsTheRest) {
    // A misspelled command must produce an "error" line naming it and exit with the usage status
    // 64.
    QuillProcess usage(nullptr, {"Version"});
    std::string line = usage.waitFor("error", 20);
    EXPECT_NE(line.find("unknown command Version"), std::string::npos) << line;
    EXPECT_EQ(usage.finish(20).status, 64);

    QuillProcess version(nullptr, {"version"});
    // waitFor gives an empty string when no line of the requested type arrives, yet the line it
    // passed over is still recorded in lines().
    EXPECT_EQ(version.waitFor("started", 20), "") << "a line without that type never matches";
    EXPECT_EQ(version.finish(20).status, 0);
    EXPECT_EQ(version.lines().size(), 1u);

    // When nothing was read beforehand, finish returns the raw output with its newline and also
    // splits it into lines().
    QuillProcess unread(nullptr, {"version"});
    ProcessResult result = unread.finish(20);
    EXPECT_EQ(result.out, "{\"version\":\"0.1.0\"}\n");
    EXPECT_EQ(unread.lines(), std::vector<std::string>{"{\"version\":\"0.1.0\"}"});
}

}  // namespace
}  // namespace quill::test
