#pragma once
#include <optional>

#include <spa/buffer/meta.h>

#include "base/Geometry.h"

namespace quill {

// Where a cast frame's cursor metadata puts the pointer in global display
// space: its position (frame pixels from the frame's top-left corner, the
// pointer's hot spot) scaled by the display's points per frame pixel and
// moved to the display's origin. None when the metadata carries no cursor
// (id 0: nothing new) or the pointer is not on this frame.
std::optional<Point> cursorOnDisplay(const spa_meta_cursor& meta, int frameWidth, int frameHeight,
                                     const Rect& display);

}  // namespace quill
