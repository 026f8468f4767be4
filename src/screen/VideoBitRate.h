#pragma once
#include <cstdint>

namespace quill {

// Average H.264 bit rate of a screen recording: 0.12 bits per pixel per frame,
// never below 4000000 bits per second.
int64_t videoBitRate(int width, int height, int fps);

}  // namespace quill
