#include "screen/VideoBitRate.h"

#include <algorithm>
#include <cmath>

namespace quill {
namespace {

constexpr double kBitsPerPixelPerFrame = 0.12;
// Below this even a small, slow recording of text gets blocky.
constexpr int64_t kMinimumBitRate = 4000000;

}  // namespace

int64_t videoBitRate(int width, int height, int fps) {
    int64_t pixelsPerSecond = int64_t(width) * int64_t(height) * int64_t(fps);
    auto bitRate = int64_t(std::trunc(double(pixelsPerSecond) * kBitsPerPixelPerFrame));
    return std::max(bitRate, kMinimumBitRate);
}

}  // namespace quill
