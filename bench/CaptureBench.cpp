// Figures for the screen capture providers: frames per second and CPU per
// frame of compose + read-back + convert, and the CPU that streams cost on a
// still and on a changing screen. Run through bench/capture.sh, which starts
// a private X server and passes its process id.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/HostClock.h"
#include "platform/ScreenCaptureSession.h"
#include "platform/ScreenStream.h"
#include "platform/SerialQueue.h"
#include "x11/CompositeCapture.h"
#include "x11/CompositeStreamFactory.h"
#include "video/NV12Converter.h"
#include "x11/ShmScreenCaptureFactory.h"
#include "x11/X11Connection.h"
#include "x11/X11Monitors.h"

using namespace quill;

namespace {

// CPU seconds of every thread of this process so far; callers take differences around a timed
// span, so the origin does not matter.
double processCpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// User + system time of another process, from /proc.
double otherCpu(pid_t pid) {
    // Without a server pid (0 when --server-pid was not given) every X-server figure comes out as
    // zero.
    if (pid <= 0) return 0;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name in parentheses may itself hold ')' or spaces, so parsing starts after the
    // last ')'; skipping ')' and the space leaves field 3 (the state) first.
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 14 and 15 are user and system time in clock ticks; dividing their sum by
    // sysconf(_SC_CLK_TCK) gives seconds, e.g. 250 ticks at 100 per second is 2.5 s.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A window of another process that repaints itself `rate` times a second
// with a changing colour (0: paints once and stays still).
int paint(int x, int y, int width, int height, int rate) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    XSetWindowAttributes attributes{};
    // override_redirect keeps a window manager from moving or decorating the window, so it covers
    // exactly the given rectangle.
    attributes.override_redirect = True;
    attributes.background_pixel = 0x3060c0;
    Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), 0,
                                  CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                  &attributes);
    // Owned by this process, so that a capture can leave it out.
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSync(display, False);
    // Never returns; the process ends on the SIGTERM from endPainter.
    for (unsigned long step = 0;; ++step) {
        if (rate > 0) {
            // The colour advances by a fixed step on each repaint, masked to 24 bits, so every
            // frame differs from the one before: step 2 gives 0x0a0602.
            XSetForeground(display, gc, (step * 0x050301) & 0xffffff);
            XFillRectangle(display, window, gc, 0, 0, unsigned(width), unsigned(height));
            // XSync waits until the server has drawn the fill before sleeping; at rate 60 the
            // sleep is 16666 µs, and drawing time adds on top, so the real rate is a little below
            // 60.
            XSync(display, False);
            usleep(1000000 / rate);
        } else {
            // Rate 0: flush once so the map and background reach the server, then sleep until a
            // signal arrives.
            XFlush(display);
            pause();
        }
    }
}

pid_t spawnPainter(const char* self, int x, int y, int width, int height, int rate) {
    // The child runs this same program with --paint, which main hands to paint, so each window
    // belongs to its own process with its own X connection and pid.
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> args = {self, "--paint", std::to_string(x), std::to_string(y), std::to_string(width),
                                         std::to_string(height), std::to_string(rate)};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(self, argv.data());
        // Reached only if execv fails; _exit ends the forked copy without running this process's
        // exit handlers.
        _exit(127);
    }
    return pid;
}

void endPainter(pid_t pid) {
    // The default action of SIGTERM ends the painter; waitpid reaps it before the next scene
    // starts.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Times CompositeCapture alone on the calling thread. `excluded` holds process ids whose windows
// the capture leaves out, and main passes the bubble painter's pid there. `scene` is appended to
// the printed label.
void benchEngine(uint32_t displayID, int width, int height, pid_t server, const char* scene = "",
                 std::vector<int32_t> excluded = {}) {
    ContentFilter filter;
    filter.displayID = displayID;
    CompositeCapture capture(filter, width, height, std::nullopt, std::move(excluded));
    NV12Image image(width, height);
    // Twenty untimed grabs come first, so start-up work is not counted.
    for (int i = 0; i < 20; ++i) capture.grab(image);
    const int frames = 300;
    double wall = hostNow(), cpu = processCpu(), serverCpu = otherCpu(server);
    for (int i = 0; i < frames; ++i) {
        // processEvents runs before each grab, so the timed cost includes handling the X events
        // that arrived since the last frame.
        capture.processEvents();
        capture.grab(image);
    }
    wall = hostNow() - wall;
    cpu = processCpu() - cpu;
    serverCpu = otherCpu(server) - serverCpu;
    // frames / wall gives the rate, e.g. 300 frames in 2.5 s is 120 frames/s; CPU per frame is the
    // total over 300 frames, in milliseconds.
    std::printf("compose+readback+convert 1920x1080 -> %dx%d%s: %.0f frames/s, CPU per frame %.2f ms here + %.2f ms "
                "in the X server\n",
                width, height, scene, frames / wall, 1000 * cpu / frames, 1000 * serverCpu / frames);
}

void benchConvert(int width, int height) {
    // The i*7 pattern below overwrites the 0x80 fill and keeps neighbouring bytes different, so
    // the converter never sees a flat image.
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0x80);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
    NV12Image image(width, height);
    NV12Converter converter;
    // One untimed conversion comes first; only process CPU is measured here, not wall time.
    converter.convert(pixels.data(), width * 4, width, height, PixelOrder::bgrx, image);
    const int frames = 300;
    double cpu = processCpu();
    for (int i = 0; i < frames; ++i)
        converter.convert(pixels.data(), width * 4, width, height, PixelOrder::bgrx, image);
    cpu = processCpu() - cpu;
    std::printf("  of which BGRX->NV12 %dx%d alone: %.2f ms per frame\n", width, height, 1000 * cpu / frames);
}

// Counts video frames by status: complete ones, and every other status as idle. The counters are
// atomic because frames arrive on the serial queue while main reads the counts.
struct CountingOutput : StreamOutput {
    std::atomic<int> complete{0}, idle{0};
    void streamDidOutputVideo(const VideoFrame& frame) override {
        (frame.status == FrameStatus::complete ? complete : idle)++;
    }
    void streamDidOutputAudio(const AudioSample&) override {}
    void streamDidStop(const std::string& why) override { std::printf("stream stopped: %s\n", why.c_str()); }
    void streamAudioDidStop(const std::string& why) override { std::printf("stream sound stopped: %s\n", why.c_str()); }
};

// Runs a full stream for `seconds` of wall time and reports CPU as a share of one core, e.g. 0.4 s
// of CPU over 10 s is 4 %. processCpu covers every thread of this process, so the stream's own
// threads are included.
void benchStream(const char* label, uint32_t displayID, int width, int height, int fps, double seconds,
                 pid_t server) {
    ContentFilter filter;
    filter.displayID = displayID;
    StreamConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    configuration.minimumFrameIntervalTimescale = fps;
    CountingOutput output;
    SerialQueue queue("quill.screen.video");
    auto factory = makeCompositeStreamFactory(nullptr);
    auto stream = factory->makeStream(filter, configuration, output);
    stream->addStreamOutput(StreamOutputType::screen, queue);
    stream->startCapture();
    double wall = hostNow(), cpu = processCpu(), serverCpu = otherCpu(server);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    wall = hostNow() - wall;
    cpu = processCpu() - cpu;
    serverCpu = otherCpu(server) - serverCpu;
    // CPU and wall time are read before stopCapture, so the cost of stopping is not counted.
    stream->stopCapture();
    std::printf("%s, %dx%d at %d fps for %.0f s: %d complete + %d idle frames; CPU %.2f %% of a core here + %.2f %% "
                "in the X server\n",
                label, width, height, fps, seconds, output.complete.load(), output.idle.load(), 100 * cpu / wall,
                100 * serverCpu / wall);
}

// Takes the same measurement through the MIT-SHM session; the callback counts each frame it
// receives, whatever its status.
void benchFallback(uint32_t displayID, int width, int height, int fps, double seconds, pid_t server) {
    auto factory = makeShmScreenCaptureFactory();
    ScreenInputConfiguration configuration;
    configuration.displayID = displayID;
    configuration.width = width;
    configuration.height = height;
    configuration.minFrameDurationTimescale = fps;
    SerialQueue queue("quill.screen.legacy");
    std::atomic<int> frames{0};
    auto session = factory->makeSession(configuration, queue, [&](const VideoFrame&) { frames++; });
    session->startRunning();
    double wall = hostNow(), cpu = processCpu(), serverCpu = otherCpu(server);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    wall = hostNow() - wall;
    cpu = processCpu() - cpu;
    serverCpu = otherCpu(server) - serverCpu;
    session->stopRunning();
    std::printf("fallback MIT-SHM grab 1920x1080 -> %dx%d at %d fps for %.0f s: %d frames; CPU %.2f %% of a core here "
                "+ %.2f %% in the X server\n",
                width, height, fps, seconds, frames.load(), 100 * cpu / wall, 100 * serverCpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
    // A child started by spawnPainter: after --paint come five numbers, x, y, width, height and
    // rate.
    if (argc >= 7 && std::strcmp(argv[1], "--paint") == 0)
        return paint(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    pid_t server = argc >= 3 && std::strcmp(argv[1], "--server-pid") == 0 ? std::atoi(argv[2]) : 0;

    X11Connection connection;
    auto monitors = activeMonitors(connection.display());
    if (monitors.empty()) {
        std::fprintf(stderr, "no RandR monitor\n");
        return 1;
    }
    // Only the first active monitor is captured.
    uint32_t displayID = monitors.front().displayID;

    // Two still windows over most of the screen.
    pid_t back = spawnPainter(argv[0], 0, 0, 1600, 900, 0);
    pid_t front = spawnPainter(argv[0], 400, 300, 1400, 700, 0);
    // Half a second lets the painters map and draw before timing starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    benchEngine(displayID, 1920, 1080, server);
    benchConvert(1920, 1080);
    benchEngine(displayID, 1280, 720, server);
    benchStream("still screen stream", displayID, 1920, 1080, 60, 10, server);
    // Ending front frees its rectangle for the moving window, which takes the same place over
    // back.
    endPainter(front);

    // A window that repaints at 60 Hz, as video playback would.
    pid_t moving = spawnPainter(argv[0], 400, 300, 1400, 700, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    benchStream("changing screen stream", displayID, 1920, 1080, 60, 5, server);
    benchStream("changing screen stream", displayID, 1280, 720, 60, 5, server);
    // The fallback runs while the moving window still repaints, so it sees the same changing
    // screen as the streams before it.
    benchFallback(displayID, 1920, 1080, 60, 5, server);
    endPainter(moving);
    endPainter(back);

    // A full-screen window under a small window that is left out, as a
    // camera bubble over a full-screen application.
    pid_t full = spawnPainter(argv[0], 0, 0, 1920, 1080, 0);
    pid_t bubble = spawnPainter(argv[0], 1500, 700, 300, 300, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The bubble's pid goes in the excluded list, so its window, drawn over the full-screen one,
    // is left out of the composed image.
    benchEngine(displayID, 1920, 1080, server, ", full-screen window under one left out", {int32_t(bubble)});
    endPainter(bubble);
    endPainter(full);
    return 0;
}
