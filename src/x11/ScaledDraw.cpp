#include "x11/ScaledDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quill {

ScaledDraw scaledDraw(const PixelRect& area, const PixelRect& output, const PixelRect& picture,
                      const PixelRect& visible) {
    ScaledDraw draw;
    if (area.isEmpty() || output.isEmpty()) return draw;
    draw.scaleX = double(area.width) / output.width;
    draw.scaleY = double(area.height) / output.height;
    draw.offsetX = area.x - picture.x - output.x * draw.scaleX;
    draw.offsetY = area.y - picture.y - output.y * draw.scaleY;
    int u0 = output.x + static_cast<int>(std::floor((visible.x - area.x) / draw.scaleX));
    int v0 = output.y + static_cast<int>(std::floor((visible.y - area.y) / draw.scaleY));
    int u1 = output.x + static_cast<int>(std::ceil((visible.maxX() - area.x) / draw.scaleX));
    int v1 = output.y + static_cast<int>(std::ceil((visible.maxY() - area.y) / draw.scaleY));
    draw.target = PixelRect{u0, v0, u1 - u0, v1 - v0}.intersection(output);
    return draw;
}

ScaledDraw scaledDraw(const PixelRect& area, int outputWidth, int outputHeight, const PixelRect& picture,
                      const PixelRect& visible) {
    return scaledDraw(area, PixelRect{0, 0, outputWidth, outputHeight}, picture, visible);
}

PixelRect fitUniformly(int width, int height, int outputWidth, int outputHeight) {
    if (width <= 0 || height <= 0 || outputWidth < 2 || outputHeight < 2) return {};
    int fitWidth = outputWidth, fitHeight = outputHeight;
    // Compare the aspect ratios without rounding: w/h against ow/oh.
    if (int64_t(width) * outputHeight > int64_t(outputWidth) * height)
        fitHeight = static_cast<int>(int64_t(outputWidth) * height / width);
    else
        fitWidth = static_cast<int>(int64_t(outputHeight) * width / height);
    fitWidth = std::max(2, fitWidth & ~1);
    fitHeight = std::max(2, fitHeight & ~1);
    return {((outputWidth - fitWidth) / 2) & ~1, ((outputHeight - fitHeight) / 2) & ~1, fitWidth, fitHeight};
}

PixelRect pictureRect(int width, int height, int outputWidth, int outputHeight, bool startSize) {
    if (!startSize) return fitUniformly(width, height, outputWidth, outputHeight);
    if (width - outputWidth >= 0 && width - outputWidth <= 1 && height - outputHeight >= 0 &&
        height - outputHeight <= 1)
        return {0, 0, width, height};
    return {0, 0, outputWidth, outputHeight};
}

}  // namespace quill
