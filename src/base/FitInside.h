#pragma once

#include "base/PixelRect.h"

namespace quill {

// The largest rectangle of the source's aspect ratio that fits centred inside
// a target of the given size; position and size are even so that 4:2:0 chroma
// lines up. Empty when either size is empty.
PixelRect fitInsideRect(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

}  // namespace quill
