// Changes a still screen: a full-screen window, black at first, turns white
// and black again `--changes` times (each white phase 80-130 ms, each black
// one 60-110 ms, drawn from a seeded generator) once it reads a line on
// standard input and the screen then stayed still for `--still` seconds. Each
// change is stamped on the host clock (CLOCK_MONOTONIC) right after XSync
// returned, that is once the X server has drawn it. One JSON line on standard
// output:
//   {"changes": [[T, 1], [T, 0], ...]}   (host seconds, 1: white, 0: black)
//   flasher [--changes N] [--still SECONDS] [--seed N]
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <time.h>
#include <utility>
#include <vector>

namespace {

double hostNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void sleepUntil(double when) {
    timespec ts{};
    ts.tv_sec = time_t(when);
    ts.tv_nsec = long((when - double(ts.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    int changes = 12;
    double still = 0.8;
    unsigned seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--changes") == 0) changes = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--still") == 0) still = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--seed") == 0) seed = unsigned(std::atoi(argv[i + 1]));
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::fprintf(stderr, "flasher: no display\n"), 1;
    int screen = DefaultScreen(display);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = BlackPixel(display, screen);
    Window w = XCreateWindow(display, RootWindow(display, screen), 0, 0, unsigned(DisplayWidth(display, screen)),
                             unsigned(DisplayHeight(display, screen)), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(display, w);
    XSync(display, False);
    std::printf("{\"mapped\": true}\n");
    std::fflush(stdout);

    std::string line;
    if (!std::getline(std::cin, line)) return 1;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> white(0.080, 0.130), black(0.060, 0.110);
    std::vector<std::pair<double, int>> stamped;
    double at = hostNow() + still;
    for (int i = 0; i < changes; ++i) {
        for (int colour : {1, 0}) {
            sleepUntil(at);
            XSetWindowBackground(display, w, colour ? WhitePixel(display, screen) : BlackPixel(display, screen));
            XClearWindow(display, w);
            XSync(display, False);
            double drawn = hostNow();
            stamped.emplace_back(drawn, colour);
            at = drawn + (colour ? white(random) : black(random));
        }
    }
    sleepUntil(at);
    std::printf("{\"changes\": [");
    for (size_t i = 0; i < stamped.size(); ++i)
        std::printf("%s[%.6f, %d]", i ? ", " : "", stamped[i].first, stamped[i].second);
    std::printf("]}\n");
    std::fflush(stdout);
    XCloseDisplay(display);
    return 0;
}
