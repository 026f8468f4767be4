#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ffmpeg/FFmpegHandles.h"
#include "platform/MediaSample.h"
#include "platform/PictureDecoder.h"

namespace quill {

// Decodes the Motion-JPEG pictures of a camera with libavcodec and turns them
// into NV12 in video range with libyuv (libswscale for the rare layouts
// libyuv has no path for).
class MjpegDecoder : public PictureDecoder {
public:
    // Throws PlatformError when libavcodec has no MJPEG decoder.
    MjpegDecoder();
    ~MjpegDecoder() override;
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    // nullptr for a picture that does not decode.
    std::shared_ptr<NV12Image> decode(const uint8_t* data, size_t size) override;

private:
    std::shared_ptr<NV12Image> toNV12(const AVFrame& frame);
    std::shared_ptr<NV12Image> scaled(const AVFrame& frame, int format, bool fullRange);

    CodecContextPtr codec_;
    FramePtr frame_;
    PacketPtr packet_;
    ScalerPtr scaler_;
    int scalerWidth_ = 0, scalerHeight_ = 0, scalerFormat_ = -1;
    bool scalerFullRange_ = false;
};

}  // namespace quill
