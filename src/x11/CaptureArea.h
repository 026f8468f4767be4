#pragma once
#include <optional>

#include "base/Geometry.h"

namespace quill {

// A rectangle of whole pixels, origin at the top-left, y growing downward.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    int maxX() const { return x + width; }
    int maxY() const { return y + height; }
    // The common part; an empty rectangle when they do not overlap.
    PixelRect intersection(const PixelRect& other) const;
    bool contains(const PixelRect& other) const;
    bool operator==(const PixelRect&) const = default;
};

// The pixels a display capture reads, in root window coordinates: the whole
// display, or the source rectangle (points relative to the display's top-left
// corner; one point is one pixel on X) with its edges rounded to the nearest
// pixel and clipped to the display. Empty when nothing of it is on the display.
PixelRect displayCaptureArea(const PixelRect& display, const std::optional<Rect>& sourceRect);

}  // namespace quill
