/*
 * Computes where a picture goes in an output frame: scaled to fit with its aspect ratio kept and
 * centred, or at the corner when it keeps its starting size.
 */
#include "base/FitInside.h"

#include <algorithm>
#include <cstdint>

namespace quill {

PixelRect fitInsideRect(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth < 2 || targetHeight < 2) return {};
    int width = targetWidth;
    int height = targetHeight;
    // Compare the aspect ratios without rounding: sw/sh against tw/th.
    if (int64_t(sourceWidth) * targetHeight > int64_t(targetWidth) * sourceHeight) {
        // For 1920x1080 into 1000x1000: 1920×1000 > 1000×1080, so height = 1000×1080/1920 = 562
        // and y = (1000−562)/2 = 219, which is made even to 218.
        height = int(int64_t(targetWidth) * sourceHeight / sourceWidth);
    } else {
        width = int(int64_t(targetHeight) * sourceWidth / sourceHeight);
    }
    // Sizes and offsets are rounded down to even numbers, and sizes are at least 2.
    width = std::max(2, width & ~1);
    height = std::max(2, height & ~1);
    int x = ((targetWidth - width) / 2) & ~1;
    int y = ((targetHeight - height) / 2) & ~1;
    return {x, y, width, height};
}

PixelRect pictureRect(int width, int height, int outputWidth, int outputHeight, bool startSize) {
    if (!startSize) return fitInsideRect(width, height, outputWidth, outputHeight);
    // A picture up to one pixel larger than the output in each direction is kept whole, so
    // 1921x1081 into 1920x1080 gives the full 1921x1081. Anything else gets the output's own size.
    if (width - outputWidth >= 0 && width - outputWidth <= 1 && height - outputHeight >= 0 &&
        height - outputHeight <= 1)
        return {0, 0, width, height};
    return {0, 0, outputWidth, outputHeight};
}

}  // namespace quill
