/*
 * Whole-pixel versions of the rectangle tests: intersection clips to the shared edges, and
 * containment needs a non-empty inner rectangle within all four edges.
 */
#include "base/PixelRect.h"

#include <algorithm>

namespace quill {

PixelRect PixelRect::intersection(const PixelRect& other) const {
    int x0 = std::max(x, other.x), y0 = std::max(y, other.y);
    int x1 = std::min(maxX(), other.maxX()), y1 = std::min(maxY(), other.maxY());
    if (x1 <= x0 || y1 <= y0) return PixelRect{};
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

bool PixelRect::contains(const PixelRect& other) const {
    return !other.isEmpty() && other.x >= x && other.y >= y && other.maxX() <= maxX() && other.maxY() <= maxY();
}

}  // namespace quill
