#pragma once
#include <optional>

#include <spa/buffer/meta.h>

#include "base/Geometry.h"
#include "wayland/CastCrop.h"

namespace quill {

// Where a cast frame's cursor metadata puts the pointer in display points:
// its position (frame pixels, the pointer's hot spot) taken from the
// picture's top-left corner, scaled by the picture's points per pixel and
// moved to the picture's origin. None when the metadata carries no cursor
// (id 0: GNOME's answer while the pointer is off a cast window, or hidden)
// or the pointer is not on the picture.
std::optional<Point> cursorOnDisplay(const spa_meta_cursor& meta, const CastPicture& picture);

}  // namespace quill
