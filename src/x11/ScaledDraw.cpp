#include "x11/ScaledDraw.h"

#include <cmath>

namespace quill {

ScaledDraw scaledDraw(const PixelRect& area, int outputWidth, int outputHeight, const PixelRect& picture,
                      const PixelRect& visible) {
    ScaledDraw draw;
    if (area.isEmpty() || outputWidth <= 0 || outputHeight <= 0) return draw;
    draw.scaleX = double(area.width) / outputWidth;
    draw.scaleY = double(area.height) / outputHeight;
    draw.offsetX = area.x - picture.x;
    draw.offsetY = area.y - picture.y;
    int u0 = static_cast<int>(std::floor((visible.x - area.x) / draw.scaleX));
    int v0 = static_cast<int>(std::floor((visible.y - area.y) / draw.scaleY));
    int u1 = static_cast<int>(std::ceil((visible.maxX() - area.x) / draw.scaleX));
    int v1 = static_cast<int>(std::ceil((visible.maxY() - area.y) / draw.scaleY));
    draw.target = PixelRect{u0, v0, u1 - u0, v1 - v0}.intersection(PixelRect{0, 0, outputWidth, outputHeight});
    return draw;
}

}  // namespace quill
