/*
 * Gathers where left-out windows stacked above one window overlap it, shifted to the window's
 * outer corner, as disjoint rectangles.
 */
#include "x11/LeftOutSeed.h"

namespace quill {

PixelRegion leftOutSeed(const std::vector<StackedWindow>& stack, size_t index) {
    PixelRegion seed;
    if (index >= stack.size()) return seed;
    const PixelRect& outer = stack[index].outer;
    for (size_t above = index + 1; above < stack.size(); ++above) {
        if (!stack[above].leftOut) continue;
        const PixelRect overlap = outer.intersection(stack[above].outer);
        if (overlap.isEmpty()) continue;
        PixelRegion piece(PixelRect{overlap.x - outer.x, overlap.y - outer.y, overlap.width, overlap.height});
        // Two left-out windows above may overlap each other, so cutting away what the seed already
        // holds keeps add's disjointness rule.
        for (const PixelRect& known : seed.rects()) {
            if (piece.isEmpty()) break;
            piece.subtract(known);
        }
        for (const PixelRect& rect : piece.rects()) seed.add(rect);
    }
    return seed;
}

}  // namespace quill
