// CPU cost of the input monitor on a still desktop: the 8 ms cursor poll and
// an installed global monitor that sees no input, over a measured interval,
// with the cost of one cursor read. Prints figures; asserts nothing.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/HostClock.h"
#include "input/InputMonitor.h"
#include "platform/MainQueue.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "x11/XInputEventSource.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    double interval = argc > 1 ? std::atof(argv[1]) : 10.0;
    auto source = quill::makeXInputEventSource();

    // The cost of one cursor read (one XQueryPointer round trip).
    constexpr int kReads = 5000;
    source->cursorLocation();  // opens the connection
    double wall0 = quill::hostNow(), cpu0 = cpuSeconds();
    for (int i = 0; i < kReads; ++i) source->cursorLocation();
    double readWall = (quill::hostNow() - wall0) / kReads, readCpu = (cpuSeconds() - cpu0) / kReads;

    // The floor: an 8 ms timer that does nothing, the cost of the wake-ups alone.
    double timerCpu = 0, timerWall = 0;
    {
        quill::SerialQueue queue("quill.cursor");
        double cpuStart = cpuSeconds(), wallStart = quill::hostNow();
        quill::RepeatingTimer timer(queue, 0.008, [] {});
        timer.resume();
        std::this_thread::sleep_for(std::chrono::duration<double>(interval));
        timer.cancel();
        timerCpu = cpuSeconds() - cpuStart;
        timerWall = quill::hostNow() - wallStart;
    }

    // The monitor on a still desktop, the main queue served on this thread.
    size_t recorded = 0;
    double cpuUsed = 0, wallUsed = 0;
    std::thread session([&] {
        quill::InputMonitor monitor(quill::hostNow(), *source);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the main loop settle
        double cpuStart = cpuSeconds(), wallStart = quill::hostNow();
        monitor.start();
        std::this_thread::sleep_for(std::chrono::duration<double>(interval));
        auto events = monitor.stop();
        cpuUsed = cpuSeconds() - cpuStart;
        wallUsed = quill::hostNow() - wallStart;
        recorded = events.size();
        quill::MainQueue::async([] { quill::MainQueue::quit(); });
    });
    quill::MainQueue::run();
    session.join();

    std::printf("cursor read (XQueryPointer): %.1f us wall, %.1f us CPU per call (%d calls)\n", readWall * 1e6,
                readCpu * 1e6, kReads);
    std::printf("input monitor on a still desktop for %.1f s: %.1f ms CPU = %.3f %% of one core; %zu event(s) recorded\n",
                wallUsed, cpuUsed * 1e3, 100 * cpuUsed / wallUsed, recorded);
    std::printf("  (about %.0f polls; goal < 1 %% of one core)\n", wallUsed / 0.008);
    std::printf("an empty 8 ms timer for %.1f s (wake-ups alone): %.1f ms CPU = %.3f %% of one core\n", timerWall,
                timerCpu * 1e3, 100 * timerCpu / timerWall);
    return 0;
}
