#pragma once
#include <optional>

#include "base/Geometry.h"
#include "base/FitInside.h"

namespace quill {

// The pixels of a cast output's frame that a recording shows: the whole frame,
// or the source rectangle (points relative to the output's top-left corner)
// scaled by the frame's pixels per point (frame width over the output's
// logical width), rounded outwards to whole pixels and clipped to the frame.
// Empty when nothing of it lies on the frame.
PixelRect castCropRect(int frameWidth, int frameHeight, double logicalWidth, double logicalHeight,
                       const std::optional<Rect>& sourceRect);

}  // namespace quill
