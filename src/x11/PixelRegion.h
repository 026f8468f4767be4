#pragma once
#include <vector>

#include "x11/CaptureArea.h"

namespace quill {

// A set of pixels kept as disjoint rectangles: what is left of a window once
// the opaque windows above it are taken away, so that every output pixel is
// drawn once.
class PixelRegion {
public:
    PixelRegion() = default;
    explicit PixelRegion(const PixelRect& rect);

    void subtract(const PixelRect& hole);
    // Adds a rectangle that overlaps none of the region's.
    void add(const PixelRect& disjoint);
    bool isEmpty() const { return rects_.empty(); }
    long long area() const;
    const std::vector<PixelRect>& rects() const { return rects_; }

private:
    std::vector<PixelRect> rects_;
};

}  // namespace quill
