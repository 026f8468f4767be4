#pragma once

#include "base/PixelRect.h"

namespace quill {

// The largest rectangle of the source's aspect ratio that fits centred inside
// a target of the given size; position and size are even so that 4:2:0 chroma
// lines up. Empty when either size is empty.
PixelRect fitInsideRect(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

// Where a captured picture of `width` × `height` goes in the output. While it
// keeps the size it had when the capture started (`startSize`), it fills the
// output, and when the two differ only by the pixel the output's even size
// took off, it goes in unscaled with that last column or row cut. Once its
// size changed (a window or display resized mid-recording), it is fitted
// uniformly (fitInsideRect), with bars around it.
PixelRect pictureRect(int width, int height, int outputWidth, int outputHeight, bool startSize);

}  // namespace quill
