#pragma once

namespace quill {

// A rectangle of pixels inside a picture.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// The largest rectangle of the source's aspect ratio that fits centred inside
// a target of the given size; position and size are even so that 4:2:0 chroma
// lines up. Empty when either size is empty.
PixelRect fitInsideRect(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

}  // namespace quill
