#pragma once
#include "platform/AssetWriter.h"

namespace quill {

// H.264 settings of the camera file for frames of the first kept frame's size:
// 4 Mbit/s, a key frame at least every 60 frames, no frame reordering, no
// scaling.
VideoSettings cameraSettings(int width, int height);

}  // namespace quill
