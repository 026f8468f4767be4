/*
 * Builds the affine map from output pixels to picture coordinates for a scaled output, plus the
 * output pixels the visible part covers.
 */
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
    // Example: area (0,0,200,100) into output (10,0,100,50) gives scale 2; with the picture at
    // (0,0), offsetX is -20, so output u=10 maps to picture x 0.
    draw.offsetX = area.x - picture.x - output.x * draw.scaleX;
    draw.offsetY = area.y - picture.y - output.y * draw.scaleY;
    // Floor and ceil round the visible edges outward, so visible x 3 at scale 2 starts at output
    // pixel 1, which is only partly shown.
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

}  // namespace quill
