#pragma once
#include <optional>

#include "base/Geometry.h"
#include "base/PixelRect.h"

namespace quill {

// The pixels a display capture reads, in root window coordinates: the whole
// display, or the source rectangle (points relative to the display's top-left
// corner; one point is one pixel on X) with its edges rounded to the nearest
// pixel and clipped to the display. Empty when nothing of it is on the display.
PixelRect displayCaptureArea(const PixelRect& display, const std::optional<Rect>& sourceRect);

}  // namespace quill
