/*
 * Pure helpers that turn a recording's settings into safe numbers: the frame rate, the screen
 * track's even pixel size, a track's start offset and the webcam bubble's place. Out-of-range, NaN
 * or overflowing inputs are clamped rather than rejected.
 */
#include "session/CaptureGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quill {
namespace {

constexpr int kDefaultFrameRate = 60;
constexpr int64_t kMinFrameRate = 15, kMaxFrameRate = 120;
constexpr int64_t kDefaultMaxWidth = 3840;

// Drops the fraction; values beyond what the size arithmetic can hold are
// held at a bound far above any real screen, so nothing overflows.
int64_t truncated(double value) {
    constexpr double bound = 1e15;
    // NaN passes through std::clamp unchanged, so it has to be caught before the cast.
    if (std::isnan(value)) return 0;
    return static_cast<int64_t>(std::trunc(std::clamp(value, -bound, bound)));
}

int64_t evenAtLeastTwo(int64_t value) {
    // For odd negatives value % 2 is -1, which the +2 and %2 turn into 1: 7 gives 6, -3 gives -4,
    // and anything below 3 ends as 2.
    int64_t even = value - (((value % 2) + 2) % 2);  // the even number at or below
    return even < 3 ? 2 : even;
}

}  // namespace

int frameRate(std::optional<int64_t> requested) {
    if (!requested) return kDefaultFrameRate;
    // For example, 240 becomes 120 and 0 becomes 15.
    return static_cast<int>(std::max(kMinFrameRate, std::min(kMaxFrameRate, *requested)));
}

PixelSize pixelSize(double pointWidth, double pointHeight, double scale, std::optional<int64_t> maxWidth) {
    int64_t width = truncated(pointWidth * scale);
    int64_t height = truncated(pointHeight * scale);
    int64_t limit = maxWidth.value_or(kDefaultMaxWidth);
    int64_t longer = std::max(width, height);
    // For example, 5120 by 2880 pixels with the 3840 limit gives a factor of 0.75, so 3840 by
    // 2160.
    if (longer > limit) {
        double factor = static_cast<double>(limit) / static_cast<double>(longer);
        width = truncated(static_cast<double>(width) * factor);
        height = truncated(static_cast<double>(height) * factor);
    }
    return {evenAtLeastTwo(width), evenAtLeastTwo(height)};
}

double trackOffset(double firstSampleTime, double sessionStart) {
    double offset = firstSampleTime - sessionStart;
    if (std::isnan(offset) || offset < 0) return 0;
    return offset;
}

PointJSON webcamPosition(Point center, const Rect& frame) {
    auto fraction = [](double value) {
        if (std::isnan(value)) return 0.1;
        return std::min(0.9, std::max(0.1, value));
    };
    // A zero-sized frame gives infinity, clamped to 0.9, or NaN, which becomes 0.1.
    return {fraction((center.x - frame.minX()) / frame.width), fraction((center.y - frame.minY()) / frame.height)};
}

}  // namespace quill
