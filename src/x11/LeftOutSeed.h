#pragma once
#include <vector>

#include "x11/PixelRegion.h"

namespace quill {

// A top-level window as the stacking order has it.
struct StackedWindow {
    PixelRect outer;        // with the border, root coordinates
    bool leftOut = false;   // its process is left out of the picture
};

// When a window is redirected, or mapped while it is, the server fills its new
// pixmap with what the screen shows at its place, windows above it included,
// until the client paints it. The parts of window `index` of `stack` (bottom
// to top) where that copy shows a window left out above it, relative to the
// window's outer corner, as disjoint rectangles.
PixelRegion leftOutSeed(const std::vector<StackedWindow>& stack, size_t index);

}  // namespace quill
