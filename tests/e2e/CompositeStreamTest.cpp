// The composite screen stream and its system audio in this process, against a
// private Xvfb desktop.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <cmath>
#include <fstream>
#include <future>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/HelperError.h"
#include "base/HostClock.h"
#include "platform/SerialQueue.h"
#include "pulse/PulseSystemAudio.h"
#include "x11/CompositeStreamFactory.h"
#include "x11/X11Connection.h"
#include "x11/X11Monitors.h"
#include "ScreenCaptureTestSupport.h"
#include "ServerPicture.h"
#include "StreamTestSupport.h"
#include "support/DesktopTest.h"

#include <X11/extensions/Xcomposite.h>  // after gtest, which Xlib's macros upset

namespace quill::test {
namespace {

constexpr unsigned kRed = 0xff0000, kBlue = 0x0000ff, kGreen = 0x00ff00, kBlack = 0x000000;

// Desktops with and without sound; the system audio test plays into the sink.
class CompositeStream : public DesktopTest {
protected:
    // Each test still builds its own TestDesktop with the options it needs; paplay is named here
    // because the system audio test spawns it.
    CompositeStream() : DesktopTest(DesktopOptions{}, {"paplay"}) {}
};

// The desktop's first monitor as a display filter.
ContentFilter firstMonitor(const TestDesktop& desktop) {
    // Every monitor the test desktop reports, in order; only the first is used.
    auto monitors = monitorsOf(desktop.display());
    // A throw rather than an assertion lets this be called inside an expression, and gtest reports
    // the escaped exception as a failure of the test.
    if (monitors.empty()) throw std::runtime_error("the test desktop shows no monitor");
    // Only the display ID is set, and the other fields keep their defaults, so nothing is
    // excluded.
    ContentFilter filter;
    filter.displayID = monitors[0].displayID;
    return filter;
}

// A composite stream whose frames go to `video`, not started.
std::unique_ptr<ScreenStream> streamOnto(SerialQueue& video, const ContentFilter& filter,
                                         const StreamConfiguration& configuration, CollectingOutput& output) {
    // A fresh factory for each stream, wired to this process's system sound; the stream is only
    // built here, and starting it is left to the caller.
    auto stream = makeCompositeStreamFactory(&systemSound())->makeStream(filter, configuration, output);
    // Screen frames are delivered on `video`, so a test can block that queue to act as a recorder
    // that is behind.
    stream->addStreamOutput(StreamOutputType::screen, video);
    return stream;
}

// The test window program's flags for a window of this process, which the
// stream always leaves out (as it does the camera bubble).
std::vector<std::string> leftOutWindowArgs(unsigned colour, int x, int y, int width, int height) {
    // The usual window flags, plus this process's ID below.
    std::vector<std::string> args = windowArgs(colour, x, y, width, height);
    // Passing this process's ID makes the window count as one of this process's, although another
    // program draws it.
    args.insert(args.end(), {"--pid", std::to_string(getpid())});
    return args;
}

// Blue is opened after red, so it stacks above red where they overlap, and green belongs to this
// process.
TEST_F(CompositeStream, DisplayFramesShowTheWindowsScaledWithoutExcludedProcesses) {
    DesktopOptions options = silentDesktop();
    TestDesktop desktop(options);
    TestWindow red = desktop.openWindow(windowArgs(kRed, 100, 100, 600, 400));
    TestWindow blue = desktop.openWindow(windowArgs(kBlue, 400, 300, 600, 400));  // on top of red
    // A window of this very process (as the camera bubble is) never shows.
    TestWindow green = desktop.openWindow(leftOutWindowArgs(kGreen, 1200, 600, 300, 200));
    DisplayVariable display(desktop.display());
    auto monitors = monitorsOf(desktop.display());
    // The mapping from screen to frame below assumes a single monitor.
    ASSERT_EQ(monitors.size(), 1u);
    // Screen bounds, used to map screen points into the scaled frame.
    const PixelRect screen = monitors[0].bounds;
    const PixelRect redRect = clientRect(desktop.display(), red.id), blueRect = clientRect(desktop.display(), blue.id),
                    greenRect = clientRect(desktop.display(), green.id);
    // The overlap checks only mean something if the two windows really meet.
    ASSERT_FALSE(redRect.intersection(blueRect).isEmpty());

    ContentFilter filter;
    filter.displayID = monitors[0].displayID;
    // 20 px inside blue's top-left corner. With red at about 100..700 × 100..500 and blue at
    // 400..1000 × 300..700, that is near (420, 320), inside both windows.
    const int overlapX = blueRect.x + 20, overlapY = blueRect.y + 20;  // blue over red
    // Near blue's bottom-right corner (about 980, 680), which lies below red's lower edge at about
    // 500, so only blue covers it.
    const int blueOnlyX = blueRect.maxX() - 20, blueOnlyY = blueRect.maxY() - 20;
    // Near red's top-left corner (about 120, 120), which blue does not reach.
    const int redOnlyX = redRect.x + 20, redOnlyY = redRect.y + 20;
    {
        // 960x540 is half of the 1920x1080 used below, so every check in this block goes through
        // the screen-to-frame mapping.
        RunningStream running(filter, sized(960, 540));
        VideoFrame frame = running.firstFrame();
        ASSERT_TRUE(frame.image);
        EXPECT_EQ(frame.width(), 960);
        EXPECT_EQ(frame.height(), 540);
        // The frame time is on the host clock, in seconds: within 5 s of now.
        EXPECT_NEAR(frame.pts, hostNow(), 5.0);
        const NV12Image& image = *frame.image;
        // Maps a screen point to the matching pixel of this scaled frame.
        auto at = [&](int x, int y) { return outputPixel(image, screen, x, y); };
        auto [ox, oy] = at(overlapX, overlapY);
        EXPECT_TRUE(showsColour(image, ox, oy, kBlue));
        auto [rx, ry] = at(redOnlyX, redOnlyY);
        EXPECT_TRUE(showsColour(image, rx, ry, kRed));
        // Centre of the green window, which belongs to this process.
        auto [gx, gy] = at(greenRect.x + greenRect.width / 2, greenRect.y + greenRect.height / 2);
        EXPECT_TRUE(showsColour(image, gx, gy, kBlack)) << "a window of this process shows";
        // The frame's bottom-right corner has no window under it, so it shows the bare black
        // desktop.
        EXPECT_TRUE(showsColour(image, 950, 530, kBlack));
    }
    {
        // Leaves out blue's program. Red should then show under the overlap, and bare desktop
        // where only blue was.
        filter.excludedProcessIDs = {blue.pid};
        // At 1920x1080 the frame and the screen coincide pixel for pixel, so screen coordinates
        // are used directly.
        RunningStream running(filter, sized(1920, 1080));
        VideoFrame frame = running.firstFrame();
        ASSERT_TRUE(frame.image);
        EXPECT_EQ(frame.width(), 1920);
        const NV12Image& image = *frame.image;
        EXPECT_TRUE(showsColour(image, overlapX, overlapY, kRed)) << "the window below shows through";
        EXPECT_TRUE(showsColour(image, blueOnlyX, blueOnlyY, kBlack));
        EXPECT_TRUE(showsColour(image, redOnlyX, redOnlyY, kRed));
    }
}

// Whether the server keeps a Composite pixmap for the top-level window.
bool isRedirected(const std::string& display, unsigned long frame) {
    // The probe opens its own connection, so its X errors are seen apart from anyone else's.
    X11Connection connection(display.c_str());
    // The serial before the request marks where errors caused by that request begin.
    const unsigned long serial = connection.nextSerial();
    // This fails with an X error when the window has no Composite pixmap, that is, when it is not
    // redirected.
    Pixmap pixmap = XCompositeNameWindowPixmap(connection.display(), frame);
    const bool named = !connection.errorSince(serial);
    // A named pixmap is a server resource of this client, so it is freed before returning.
    if (named) XFreePixmap(connection.display(), pixmap);
    return named;
}

// Waits until isRedirected says `redirected`; false when it does not within 10 s.
bool waitForRedirection(const std::string& display, unsigned long frame, bool redirected) {
    // Polls every 50 ms, opening a new connection for each probe.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (isRedirected(display, frame) != redirected) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A stopped program: it paints nothing until this goes, when it goes on (so
// that the desktop can end it).
class StoppedProgram {
public:
    // SIGSTOP cannot be caught, so the program halts at once and cannot repaint or answer expose
    // events.
    explicit StoppedProgram(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~StoppedProgram() { ::kill(pid_, SIGCONT); }
    // Not copyable, so exactly one object sends the SIGCONT for each SIGSTOP.
    StoppedProgram(const StoppedProgram&) = delete;
    StoppedProgram& operator=(const StoppedProgram&) = delete;

private:
    pid_t pid_;
};

// Redirection costs the server a copy of every change, so it is held only
// while a window must be left out (and a moment after).
TEST_F(CompositeStream, WindowsAreRedirectedOnlyWhileAWindowIsLeftOut) {
    TestDesktop desktop(silentDesktop());
    TestWindow red = desktop.openWindow(windowArgs(kRed, 100, 100, 600, 400));
    DisplayVariable display(desktop.display());
    // The window manager's frame is the top-level window that Composite redirects, so it is the
    // one probed.
    const unsigned long redFrame = frameOf(desktop.display(), red.id).id;
    RunningStream running(firstMonitor(desktop), sized(1920, 1080));
    // The first frame shows that capture is under way before redirection is checked.
    ASSERT_TRUE(running.firstFrame().image);
    EXPECT_FALSE(isRedirected(desktop.display(), redFrame)) << "nothing to leave out: the screen is read as it is";

    // A window of this process appears, and the stream must now composite the screen without it.
    TestWindow blue = desktop.openWindow(leftOutWindowArgs(kBlue, 300, 200, 400, 300));
    const PixelRect blueRect = clientRect(desktop.display(), blue.id);
    EXPECT_TRUE(waitForRedirection(desktop.display(), redFrame, true)) << "a window to leave out came";
    // The red window below shows where the left-out one is.
    EXPECT_TRUE(running.output.waitUntil([&](const CollectingOutput& o) {
        const auto& frames = o.framesSoFar();
        return !frames.empty() && frames.back().image &&
               showsColour(*frames.back().image, blueRect.x + 20, blueRect.y + 20, kRed);
    }));

    // Ending blue's program removes the last window that has to be left out.
    desktop.stop(blue.pid);
    EXPECT_TRUE(waitForRedirection(desktop.display(), redFrame, false)) << "the left-out window went";
    // Turning redirection on and then off again never stops the stream.
    EXPECT_TRUE(running.output.stops().empty());
}

// When the windows are redirected with a left-out window on screen, the
// server fills each window's new pixmap from the screen, the left-out window
// included. A window without a background keeps that until its program
// paints: black there until then, never the left-out window.
TEST_F(CompositeStream, ALeftOutWindowNeverShowsThroughTheWindowBelowIt) {
    // One pass with red's program running and able to repaint, and one with it stopped before
    // capture starts, so it can never repaint.
    for (bool paints : {false, true}) {
        SCOPED_TRACE(paints ? "the program below paints" : "the program below is stopped");
        TestDesktop desktop(silentDesktop());
        std::vector<std::string> redArgs = windowArgs(kRed, 100, 100, 600, 400);
        // Without a background the server cannot clear red's new pixmap itself, so whatever the
        // pixmap was filled with is what gets captured.
        redArgs.push_back("--no-background");
        TestWindow red = desktop.openWindow(redArgs);
        TestWindow blue = desktop.openWindow(leftOutWindowArgs(kBlue, 300, 200, 400, 300));
        DisplayVariable display(desktop.display());
        const PixelRect redRect = clientRect(desktop.display(), red.id), blueRect = clientRect(desktop.display(), blue.id);
        const int x = blueRect.x + 20, y = blueRect.y + 20;
        // The sampled point must lie in red under blue, or the check would say nothing about what
        // shows through.
        ASSERT_TRUE(redRect.contains(PixelRect{x, y, 1, 1}));
        // Declared after `desktop`, so it is destroyed first and the program is resumed before the
        // desktop ends it.
        std::optional<StoppedProgram> stopped;
        // Stopped before the stream starts, so red cannot paint when redirection fills its pixmap.
        if (!paints) stopped.emplace(red.pid);

        RunningStream running(firstMonitor(desktop), sized(1920, 1080));
        VideoFrame first = running.firstFrame();
        ASSERT_TRUE(first.image);
        if (paints) {
            EXPECT_TRUE(running.output.waitUntil([&](const CollectingOutput& o) {
                const auto& frames = o.framesSoFar();
                return !frames.empty() && frames.back().image && showsColour(*frames.back().image, x, y, kRed);
            })) << "the window below shows once painted";
        } else {
            // Only the first frame is checked for black here; the loop below checks every frame
            // for blue.
            EXPECT_TRUE(showsColour(*first.image, x, y, kBlack));
        }
        // Stopped first, so no frame arrives while the list is checked.
        running.stream->stopCapture();
        for (const VideoFrame& frame : running.output.frames()) {
            // Idle frames carry no picture and are skipped.
            if (!frame.image) continue;
            EXPECT_FALSE(showsColour(*frame.image, x, y, kBlue)) << "frame at " << frame.pts;
        }
    }
}

TEST_F(CompositeStream, SourceRectCropsTheDisplay) {
    DesktopOptions options = silentDesktop();
    TestDesktop desktop(options);
    TestWindow red = desktop.openWindow(windowArgs(kRed, 300, 200, 400, 300));
    desktop.openWindow(windowArgs(kBlue, 900, 200, 400, 300));  // beside it, outside the crop
    DisplayVariable display(desktop.display());
    const ContentFilter filter = firstMonitor(desktop);
    const PixelRect redRect = clientRect(desktop.display(), red.id);
    // The output size is the crop rounded down to even sides, e.g. a 401x301 client gives 400x300,
    // since NV12's half-size chroma planes need even sides.
    StreamConfiguration configuration = sized(redRect.width / 2 * 2, redRect.height / 2 * 2);
    // The source rectangle is in screen pixels and matches red's client area exactly.
    configuration.sourceRect = Rect{double(redRect.x), double(redRect.y), double(redRect.width), double(redRect.height)};
    RunningStream running(filter, configuration);
    VideoFrame frame = running.firstFrame();
    ASSERT_TRUE(frame.image);
    const NV12Image& image = *frame.image;
    // Points 2–3 px in from each corner, plus the centre; with the crop matching red, every one of
    // them must be red.
    for (auto [x, y] : {std::pair{2, 2}, {image.width - 3, 2}, {2, image.height - 3}, {image.width - 3, image.height - 3},
                        {image.width / 2, image.height / 2}})
        EXPECT_TRUE(showsColour(image, x, y, kRed));
}

TEST_F(CompositeStream, WindowFilterRecordsTheWindowsFramePixelForPixelCoveredOrNotUntilItCloses) {
    DesktopOptions options = silentDesktop();
    TestDesktop desktop(options);
    TestWindow blue = desktop.openWindow(windowArgs(kBlue, 200, 200, 640, 480));
    desktop.openWindow(windowArgs(kRed, 300, 300, 640, 480));  // covers most of blue
    DisplayVariable display(desktop.display());
    const PixelRect blueRect = clientRect(desktop.display(), blue.id);
    ASSERT_EQ(blueRect.width, 640);
    const Frame frame = frameOf(desktop.display(), blue.id);
    ASSERT_TRUE(frame.rect.contains(blueRect)) << "the window manager's frame holds the window";
    // Even sides for NV12, e.g. a 643x505 frame is recorded as 642x504.
    const int frameWidth = frame.rect.width / 2 * 2, frameHeight = frame.rect.height / 2 * 2;

    ContentFilter filter;
    // The filter names the client window, yet what is recorded is the window manager's frame
    // around it, decorations included.
    filter.kind = ContentFilter::Kind::window;
    // X resource IDs fit in 32 bits, so the narrowing keeps the value.
    filter.windowID = static_cast<uint32_t>(blue.id);
    {
        // At the frame's own size the output and the server's pixmap compare pixel for pixel.
        RunningStream running(filter, sized(frameWidth, frameHeight));
        VideoFrame first = running.firstFrame();
        ASSERT_TRUE(first.image);
        // The frame's own pixels, decorations included, as the server keeps
        // them for the redirected window.
        const ServerPicture own =
            readWindowPixmap(desktop.display(), frame.id, PixelRect{0, 0, frameWidth, frameHeight});
        ASSERT_EQ(own.width, frameWidth);
        // The whole frame is compared with the server's copy after converting that copy to NV12.
        expectShows(showsPicture(*first.image, toNV12(own, frameWidth, frameHeight),
                                 PixelRect{0, 0, frameWidth, frameHeight}),
                    "window frame, covered in part");
        // Centre of the client area in frame coordinates: blue at (200, 200) and 640x480 has its
        // centre at (520, 440), which red, from (300, 300), covers.
        auto [cx, cy] = std::pair{blueRect.x - frame.rect.x + 320, blueRect.y - frame.rect.y + 240};
        EXPECT_TRUE(showsColour(*first.image, cx, cy, kBlue)) << "the covered part of the window";
    }

    // A second stream, used only to watch the window close.
    RunningStream running(filter, sized(640, 480));
    running.firstFrame();
    desktop.stop(blue.pid);
    // Closing the window stops the stream without any call from the test.
    EXPECT_TRUE(running.output.waitUntil([](const CollectingOutput& o) { return !o.stopsSoFar().empty(); }));
    running.stream->stopCapture();
    auto stops = running.output.stops();
    // Exactly one stop is recorded, so the stopCapture above adds none after the window's own
    // stop.
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_FALSE(stops[0].empty());
}

TEST_F(CompositeStream, StillScreenGivesIdleFramesUntilSomethingChanges) {
    DesktopOptions options = silentDesktop();
    TestDesktop desktop(options);
    desktop.openWindow(windowArgs(kRed, 100, 100, 400, 300));
    DisplayVariable display(desktop.display());
    // 60 fps, so a still screen would otherwise produce a complete frame every 16.7 ms.
    RunningStream running(firstMonitor(desktop), sized(1280, 720, 60));
    // Counts the idle frames so far; the first frame is complete, so all of them follow it.
    auto idleAfterFirst = [](const CollectingOutput& o, size_t wanted) {
        size_t idle = 0;
        for (const VideoFrame& frame : o.framesSoFar())
            if (frame.status == FrameStatus::idle) ++idle;
        return idle >= wanted;
    };
    // Three idle frames show the stream has settled on the still screen.
    ASSERT_TRUE(running.output.waitUntil([&](const CollectingOutput& o) { return idleAfterFirst(o, 3); }));
    auto frames = running.output.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].status, FrameStatus::complete) << "capture starts with a complete frame";
    // Every frame after the first, up to this point, is idle because nothing changed.
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].status, FrameStatus::idle) << "frame " << i;
        EXPECT_FALSE(frames[i].image) << "idle frames carry no picture";
        // Idle frames still carry times, and those times never go back.
        EXPECT_GE(frames[i].pts, frames[i - 1].pts);
    }

    // Frames before this index came before the change and are not searched.
    const size_t before = frames.size();
    desktop.openWindow(windowArgs(kBlue, 700, 400, 300, 200));
    ASSERT_TRUE(running.output.waitUntil([&](const CollectingOutput& o) {
        for (size_t i = before; i < o.framesSoFar().size(); ++i)
            if (o.framesSoFar()[i].status == FrameStatus::complete) return true;
        return false;
    })) << "a new window makes a complete frame";
}

TEST_F(CompositeStream, DropsFramesWhileTheRecorderIsBehind) {
    DesktopOptions options = silentDesktop();
    TestDesktop desktop(options);
    desktop.openWindow(windowArgs(kRed, 100, 100, 400, 300));
    DisplayVariable display(desktop.display());

    CollectingOutput output;
    SerialQueue video("quill.screen.video");
    // The recorder's queue is busy with something else until released.
    std::promise<void> release;
    // Shared, because the lambda holds a copy and a plain std::future cannot be copied.
    std::shared_future<void> released = release.get_future().share();
    // The first task on the recorder's queue blocks it until `release` is set.
    video.async([released] { released.wait(); });

    StreamConfiguration configuration = sized(640, 360, 60);
    // At most three frames may wait on the blocked queue.
    configuration.queueDepth = 3;
    auto stream = streamOnto(video, firstMonitor(desktop), configuration, output);
    stream->startCapture();
    // Long enough for six idle frames at the idle rate, had they queued up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Frames timed before this were made while the queue was blocked.
    const double releasedAt = hostNow();
    release.set_value();
    ASSERT_TRUE(output.waitUntil([&](const CollectingOutput& o) {
        return !o.framesSoFar().empty() && o.framesSoFar().back().pts > releasedAt;
    })) << "frames flow again once the queue catches up";
    stream->stopCapture();

    auto frames = output.frames();
    size_t waited = 0;
    for (const VideoFrame& frame : frames)
        if (frame.pts < releasedAt) ++waited;
    // Exactly queueDepth: the fourth frame and every later one were dropped rather than queued.
    EXPECT_EQ(waited, 3u) << "frames made while the queue was busy";
    // The first frame that waited is the complete frame that starts capture.
    EXPECT_EQ(frames[0].status, FrameStatus::complete);
}

TEST_F(CompositeStream, MakesNoFrameTheRecorderCannotTake) {
    DesktopOptions options = silentDesktop();
    TestDesktop desktop(options);
    desktop.openWindow(windowArgs(kRed, 100, 100, 400, 300));
    DisplayVariable display(desktop.display());

    CollectingOutput output;
    // With takesVideo false, each frame time the stream cannot deliver is counted in
    // droppedFrames.
    output.takesVideo = false;  // the encoder is behind
    SerialQueue video("quill.screen.video");
    auto stream = streamOnto(video, firstMonitor(desktop), sized(640, 360, 60), output);
    stream->startCapture();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Complete frames must carry a time later than this.
    const double takenFrom = hostNow();
    // The picture waited for 500 ms at 60 fps: each of its frame times was a
    // frame dropped, and told to the recorder as such.
    EXPECT_GE(output.droppedFrames.load(), 10);
    output.takesVideo = true;
    auto isComplete = [](const VideoFrame& frame) { return frame.status == FrameStatus::complete; };
    ASSERT_TRUE(output.waitUntil([&](const CollectingOutput& o) {
        return std::any_of(o.framesSoFar().begin(), o.framesSoFar().end(), isComplete);
    })) << "the picture that waited goes out once the recorder takes frames";
    stream->stopCapture();
    for (const VideoFrame& frame : output.frames()) {
        if (isComplete(frame)) {
            // The picture is made anew once the recorder takes frames, not held over from before.
            EXPECT_GT(frame.pts, takenFrom) << "a frame made while the recorder could not take it";
        }
    }
}

TEST_F(CompositeStream, FailsToStartWithoutComposite) {
    DesktopOptions options = silentDesktop();
    // Neither the Composite extension nor a window manager.
    options.composite = false;
    options.windowManager = false;
    TestDesktop desktop(options);
    DisplayVariable display(desktop.display());

    CollectingOutput output;
    SerialQueue video("quill.screen.video");
    ContentFilter filter = firstMonitor(desktop);
    auto stream = streamOnto(video, filter, sized(640, 360), output);
    // Starting fails with PlatformError when Composite is missing.
    EXPECT_THROW(stream->startCapture(), PlatformError);
    // Stopping after a failed start must not throw.
    stream->stopCapture();
    // A failed start delivers no frames.
    EXPECT_TRUE(output.frames().empty());

    // A second stream with a display ID that no monitor has; starting it fails too.
    filter.displayID = 0x7fff;  // no such display
    auto other = makeCompositeStreamFactory(&systemSound())->makeStream(filter, sized(640, 360), output);
    EXPECT_THROW(other->startCapture(), PlatformError);
}

// A 48 kHz stereo WAV file: silence, then a loud 440 Hz tone.
void writeTone(const std::string& path, double silenceSeconds, double toneSeconds) {
    const int rate = 48000;
    // e.g. 0.3 s + 0.7 s at 48000 Hz gives 48000 frames.
    const int frames = int((silenceSeconds + toneSeconds) * rate);
    // Interleaved left/right samples, all zero, which is silence, until written.
    std::vector<int16_t> samples(size_t(frames) * 2);
    // Starts at the first frame after the silence: 0.3 s is frame 14400.
    for (int i = int(silenceSeconds * rate); i < frames; ++i)
        samples[size_t(i) * 2] = samples[size_t(i) * 2 + 1] = int16_t(20000 * std::sin(2 * M_PI * 440 * i / rate));
    // Writes the value's low `bytes` bytes, least significant first, as RIFF requires.
    auto word = [](std::ofstream& out, uint32_t value, int bytes) {
        for (int b = 0; b < bytes; ++b) out.put(char((value >> (8 * b)) & 0xff));
    };
    std::ofstream out(path, std::ios::binary);
    // Size of the sample data in bytes, two per 16-bit sample.
    uint32_t data = uint32_t(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size counts what follows it: 36 header bytes plus the data.
    word(out, 36 + data, 4);
    out.write("WAVEfmt ", 8);
    // A PCM fmt chunk is 16 bytes long.
    word(out, 16, 4);
    word(out, 1, 2);  // PCM
    // Two channels.
    word(out, 2, 2);
    word(out, rate, 4);
    // Byte rate: 48000 frames × 2 channels × 2 bytes.
    word(out, rate * 4, 4);
    // Block align: 4 bytes per stereo frame.
    word(out, 4, 2);
    // 16 bits per sample.
    word(out, 16, 2);
    out.write("data", 4);
    word(out, data, 4);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(data));
}

TEST_F(CompositeStream, SystemAudioComesFromTheDefaultSinkOnTheHostClock) {
    DesktopOptions options;
    // Camera off; the other default options keep the desktop's sound server.
    options.camera = false;
    TestDesktop desktop(options);
    DisplayVariable display(desktop.display());
    // The sound server of the desktop, not of the machine.
    ScopedVariable runtime("XDG_RUNTIME_DIR", desktop.runtimeDir());
    const ContentFilter filter = firstMonitor(desktop);
    const std::string tone = desktop.tempPath("tone.wav");
    // 0.3 s of silence, then 0.7 s of tone.
    writeTone(tone, 0.3, 0.7);

    StreamConfiguration configuration = sized(640, 360);
    // Audio capture is asked for alongside the screen.
    configuration.capturesAudio = true;
    {
        RunningStream running(filter, configuration);
        // Taken before the player is spawned, so the tone cannot sound earlier than this plus 0.3
        // s.
        const double played = hostNow();
        pid_t player = desktop.spawn({"paplay", tone});
        // Loud means any value beyond 0.2 in magnitude: the tone peaks near 0.61 and silence is 0.
        auto loud = [](const AudioSample& sample) {
            for (float value : sample.data)
                if (std::fabs(value) > 0.2f) return true;
            return false;
        };
        EXPECT_TRUE(running.output.waitUntil([&](const CollectingOutput& o) {
            for (const AudioSample& sample : o.audioSoFar())
                if (loud(sample)) return true;
            return false;
        })) << "the tone played into the default sink never arrived";
        running.stream->stopCapture();
        // The player is ended only after capture has stopped.
        desktop.stop(player);

        auto audio = running.output.audio();
        ASSERT_FALSE(audio.empty());
        // One chunk right after the other. On a busy machine the sound server
        // may lose a graph cycle, most often while the stream starts; the
        // chunk after it then comes one lost cycle later (a hole the recorder
        // fills with silence), never early and never part of a cycle off.
        double holes = 0;
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(audio[i].sampleRate, 48000);
            EXPECT_EQ(audio[i].channels, 2);
            EXPECT_GT(audio[i].frames(), 0);
            if (i == 0) continue;
            // Length of the previous chunk in seconds, e.g. 1024 frames is about 21.3 ms.
            const double cycle = audio[i - 1].frames() / 48000.0;
            // How long after the previous chunk ends this one begins; 0 means back to back.
            const double gap = audio[i].pts - (audio[i - 1].pts + cycle);
            // Whole cycles lost, e.g. a 21.4 ms gap with a 21.3 ms cycle rounds to 1.
            const double cyclesLost = std::round(gap / cycle);
            EXPECT_GE(cyclesLost, 0) << "chunk " << i << " overlaps the one before by " << -gap << " s";
            // The gap must be a whole number of cycles, to within 0.5 ms.
            EXPECT_NEAR(gap, cyclesLost * cycle, 0.0005) << "chunk " << i;
            // Only positive gaps add to the holes; negative ones have already failed above.
            holes += std::max(0.0, gap);
        }
        const double span = audio.back().pts - audio.front().pts;
        // Holes must add up to less than 5% of the captured span.
        EXPECT_LT(holes, 0.05 * span) << "of " << span << " s of sound";
        // The tone cannot have been captured before its player started; its
        // onset lies 0.3 s into the file.
        for (const AudioSample& sample : audio)
            if (loud(sample)) {
                // The loud chunk must end after the tone's earliest possible onset.
                EXPECT_GT(sample.pts + sample.frames() / 48000.0, played + 0.3);
                // Nor may it claim a time in the future.
                EXPECT_LT(sample.pts, hostNow());
                break;
            }
    }
}

TEST_F(CompositeStream, NoSoundServerMeansNoAudioAndNoError) {
    DesktopOptions options = silentDesktop();
    TestDesktop desktop(options);
    DisplayVariable display(desktop.display());
    ScopedVariable runtime("XDG_RUNTIME_DIR", desktop.runtimeDir());  // no server there
    const ContentFilter filter = firstMonitor(desktop);
    StreamConfiguration configuration = sized(640, 360);
    configuration.capturesAudio = true;
    {
        RunningStream running(filter, configuration);
        // Video still runs when audio has no server to connect to.
        EXPECT_TRUE(running.firstFrame().image);
        running.stream->stopCapture();
        // The missing server gives no audio samples, and nothing here reports an error.
        EXPECT_TRUE(running.output.audio().empty());
    }
}

}  // namespace
}  // namespace quill::test
