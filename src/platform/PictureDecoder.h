#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/MediaSample.h"

namespace quill {

// Turns a camera's compressed pictures (Motion JPEG) into NV12 in video range.
class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;
    // nullptr for a picture that does not decode.
    virtual std::shared_ptr<NV12Image> decode(const uint8_t* data, size_t size) = 0;
};

// Makes a decoder when a camera first sends compressed pictures; throws
// PlatformError when none can be made.
using PictureDecoderMaker = std::function<std::unique_ptr<PictureDecoder>()>;

}  // namespace quill
