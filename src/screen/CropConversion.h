#pragma once
#include "base/Geometry.h"

namespace quill {

// Turns a crop rectangle relative to a display's top-left corner (y growing
// downward) into the same rectangle relative to its bottom-left corner
// (y growing upward), as the fallback screen input expects it.
Rect bottomLeftCrop(const Rect& crop, double displayHeight);

}  // namespace quill
