#include "ffmpeg/X264Threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quill {

int x264ThreadsFor(int width, int height, int framesPerSecond) {
    constexpr double kReferenceRate = 1920.0 * 1080.0 * 60.0;
    double share = double(int64_t(width) * height) * std::max(framesPerSecond, 1) / kReferenceRate;
    int threads = int(std::ceil(share - 1e-9));
    return std::clamp(threads, 1, 4);
}

}  // namespace quill
