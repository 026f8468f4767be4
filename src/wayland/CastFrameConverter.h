#pragma once
#include <cstdint>

#include "platform/MediaSample.h"
#include "base/FitInside.h"
#include "video/NV12Converter.h"

namespace quill {

// Draws a rectangle of a 32-bit frame into an NV12 picture of the video's
// size, placed by pictureRect: filling it while the rectangle has the size the
// video was planned for (`startSize`), else scaled uniformly, centred, with
// black around it (an output or window resized mid-recording).
class CastFrameConverter {
public:
    void convert(const uint8_t* pixels, int stride, PixelOrder order, const PixelRect& crop, bool startSize,
                 NV12Image& out);

private:
    NV12Converter converter_;
    NV12Image fitted_;  // the picture before it is placed, when it does not fill the output
};

}  // namespace quill
