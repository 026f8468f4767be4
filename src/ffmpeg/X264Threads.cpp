/*
 * Picks x264 thread counts from the pixel rate and from the processors the process may use.
 */
#include "ffmpeg/X264Threads.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quill {

int x264ThreadsFor(int width, int height, int framesPerSecond) {
    constexpr double kReferenceRate = 1920.0 * 1080.0 * 60.0;
    double share = double(int64_t(width) * height) * std::max(framesPerSecond, 1) / kReferenceRate;
    // The 1e-9 keeps an exact multiple from rounding up: 1080p60 gives a share of 1.0 and 1
    // thread, 1440p60 gives 1.78 and 2, and 4K60 gives 4.0 and 4.
    int threads = int(std::ceil(share - 1e-9));
    return std::clamp(threads, 1, 4);
}

int x264ThreadsMost(int processors) {
    if (processors <= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }
    return std::clamp(processors, 1, 16);
}

}  // namespace quill
