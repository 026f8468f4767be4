/*
 * Turns an optional source rectangle into the root-coordinate pixel rectangle a display capture
 * reads, rounding each edge and clipping the result to the display.
 */
#include "x11/CaptureArea.h"

#include <algorithm>
#include <cmath>

namespace quill {

PixelRect displayCaptureArea(const PixelRect& display, const std::optional<Rect>& sourceRect) {
    if (!sourceRect) return display;
    const Rect& source = *sourceRect;
    // Any NaN or infinite coordinate yields an empty rectangle.
    if (!std::isfinite(source.x) || !std::isfinite(source.y) || !std::isfinite(source.width) ||
        !std::isfinite(source.height))
        return PixelRect{};
    // Clamp before converting so that huge values cannot overflow an int.
    auto edge = [](double value, int origin, int extent) {
        // For example, on a display at x 1920 and 1920 wide, an edge at 100.4 becomes 1920 + 100 =
        // 2020.
        return origin + static_cast<int>(std::lround(std::clamp(value, -1.0, extent + 1.0)));
    };
    int x0 = edge(source.minX(), display.x, display.width), x1 = edge(source.maxX(), display.x, display.width);
    int y0 = edge(source.minY(), display.y, display.height), y1 = edge(source.maxY(), display.y, display.height);
    // An edge clamped to -1 or extent + 1 still lies outside the display, so this intersection
    // trims it away.
    return PixelRect{x0, y0, x1 - x0, y1 - y0}.intersection(display);
}

}  // namespace quill
