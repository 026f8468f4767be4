#pragma once
#include <optional>

#include <spa/buffer/buffer.h>

#include "base/Geometry.h"
#include "base/PixelRect.h"

namespace quill {

// Where the picture of one cast frame lies: its pixels on the frame (the part
// the compositor marks valid with VideoCrop metadata, else the whole frame),
// the frame's pixels per display point, and the display point its top-left
// corner shows.
//
// A display's frame is the output: picture and frame are the same, its
// points those of the output. GNOME casts a window in a frame the size of its
// monitor, the window (with its shadow) at the top-left and its size in
// VideoCrop; the frame's scale is the monitor's, and the picture's top-left
// corner is the point 0,0 of the window's own space.
struct CastPicture {
    PixelRect pixels;
    double pixelsPerPointX = 1, pixelsPerPointY = 1;
    Point origin;
    bool operator==(const CastPicture&) const = default;
};

// The picture of a frame of `frameWidth` × `frameHeight` pixels that shows
// `logicalWidth` × `logicalHeight` points (none: a point a pixel) with its
// top-left corner at `origin`: `videoCrop` clipped to the frame, or the whole
// frame when there is none or nothing of it is on the frame.
CastPicture castPicture(int frameWidth, int frameHeight, const std::optional<PixelRect>& videoCrop,
                        double logicalWidth, double logicalHeight, Point origin);

// The VideoCrop region a buffer carries, as the compositor wrote it; none
// without that metadata or with an empty region.
std::optional<PixelRect> videoCropOf(const spa_buffer& buffer);

// The pixels of the picture that a recording shows: the whole picture, or the
// source rectangle (points relative to the picture's top-left corner) scaled
// by the pixels per point, rounded outwards to whole pixels and clipped to
// the picture. Empty when nothing of it lies on the picture.
PixelRect castCropRect(const CastPicture& picture, const std::optional<Rect>& sourceRect);

}  // namespace quill
