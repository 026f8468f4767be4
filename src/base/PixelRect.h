#pragma once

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

}  // namespace quill
