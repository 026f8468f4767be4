/*
 * Keeps a region as a list of disjoint rectangles: subtract splits each rectangle the hole touches
 * into pieces around it, while add relies on its caller to pass a rectangle that overlaps none
 * already held.
 */
#include "x11/PixelRegion.h"

namespace quill {

PixelRegion::PixelRegion(const PixelRect& rect) {
    if (!rect.isEmpty()) rects_.push_back(rect);
}

void PixelRegion::subtract(const PixelRect& hole) {
    std::vector<PixelRect> left;
    left.reserve(rects_.size() + 3);
    for (const PixelRect& rect : rects_) {
        PixelRect common = rect.intersection(hole);
        if (common.isEmpty()) {
            left.push_back(rect);
            continue;
        }
        // Up to four pieces around the hole: full-width bands above and
        // below, then the parts left and right of it.
        PixelRect pieces[] = {
            {rect.x, rect.y, rect.width, common.y - rect.y},
            {rect.x, common.maxY(), rect.width, rect.maxY() - common.maxY()},
            {rect.x, common.y, common.x - rect.x, common.height},
            {common.maxX(), common.y, rect.maxX() - common.maxX(), common.height},
        };
        // Example: rect (0,0,10,10) minus hole (2,2,3,3) gives bands 10×2 and 10×5 and sides 2×3
        // and 5×3, 91 pixels in all; pieces left empty where the hole meets an edge are dropped.
        for (const PixelRect& piece : pieces)
            if (!piece.isEmpty()) left.push_back(piece);
    }
    rects_ = std::move(left);
}

void PixelRegion::add(const PixelRect& disjoint) {
    if (!disjoint.isEmpty()) rects_.push_back(disjoint);
}

long long PixelRegion::area() const {
    long long total = 0;
    // Multiplies in long long so that large rectangles do not overflow int.
    for (const PixelRect& rect : rects_) total += static_cast<long long>(rect.width) * rect.height;
    return total;
}

}  // namespace quill
