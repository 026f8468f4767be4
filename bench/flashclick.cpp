// Flashes the whole screen white and plays a click into the default sink at
// the same instant, then prints both host times (CLOCK_MONOTONIC seconds) as
// one JSON line: {"flash": T, "click": T}. The A/V alignment benchmark finds
// both in a recording and compares.
//   flashclick [--delay SECONDS]
#include <X11/Xlib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <time.h>
#include <vector>

static double hostNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int main(int argc, char** argv) {
    double delay = 2.0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--delay") == 0) delay = std::atof(argv[i + 1]);

    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::fprintf(stderr, "flashclick: no display\n"), 1;
    int screen = DefaultScreen(display);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = BlackPixel(display, screen);
    Window w = XCreateWindow(display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
                             DisplayHeight(display, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(display, w);
    XSync(display, False);

    const int rate = 48000;
    pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, rate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(10000, &sampleSpec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    pa_simple* pa = pa_simple_new(nullptr, "flashclick", PA_STREAM_PLAYBACK, nullptr, "click", &sampleSpec, nullptr,
                                  &attr, &error);
    if (!pa) return std::fprintf(stderr, "flashclick: %s\n", pa_strerror(error)), 1;

    // Keep the stream running with silence until the flash.
    std::vector<float> silence(rate / 100 * 2, 0.0f);  // 10 ms
    double until = hostNow() + delay;
    while (hostNow() < until) pa_simple_write(pa, silence.data(), silence.size() * sizeof(float), &error);

    std::vector<float> click(rate / 50 * 2);  // 20 ms burst
    for (size_t i = 0; i < click.size(); i += 2) click[i] = click[i + 1] = (i / 2 % 24 < 12) ? 0.8f : -0.8f;
    pa_usec_t latency = pa_simple_get_latency(pa, &error);
    XSetWindowBackground(display, w, WhitePixel(display, screen));
    XClearWindow(display, w);
    XSync(display, False);
    double flash = hostNow();
    double writeAt = hostNow();
    pa_simple_write(pa, click.data(), click.size() * sizeof(float), &error);
    double clickAt = writeAt + double(latency) / 1e6;
    for (int i = 0; i < 50; ++i) pa_simple_write(pa, silence.data(), silence.size() * sizeof(float), &error);
    pa_simple_drain(pa, &error);
    std::printf("{\"flash\": %.6f, \"click\": %.6f}\n", flash, clickAt);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pa_simple_free(pa);
    XCloseDisplay(display);
    return 0;
}
