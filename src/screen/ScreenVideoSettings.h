#pragma once
#include "platform/AssetWriter.h"

namespace quill {

// H.264 settings of a screen file: the pixel size, the screen bit rate, the
// frame rate as the expected source rate, a key frame at least every two
// seconds of nominal frames, and no frame reordering.
VideoSettings screenVideoSettings(int width, int height, int fps);

}  // namespace quill
