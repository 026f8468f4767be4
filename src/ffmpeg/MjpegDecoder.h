#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/MediaSample.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace quill {

// Decodes the Motion-JPEG pictures of a camera with libavcodec and turns them
// into NV12 in video range with libyuv (libswscale for the rare layouts
// libyuv has no path for).
class MjpegDecoder {
public:
    // Throws PlatformError when libavcodec has no MJPEG decoder.
    MjpegDecoder();
    ~MjpegDecoder();
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    // nullptr for a picture that does not decode.
    std::shared_ptr<NV12Image> decode(const uint8_t* data, size_t size);

private:
    std::shared_ptr<NV12Image> toNV12(const AVFrame& frame);
    std::shared_ptr<NV12Image> scaled(const AVFrame& frame, int format, bool fullRange);

    struct CodecRelease {
        void operator()(AVCodecContext* context) const;
    };
    struct FrameRelease {
        void operator()(AVFrame* frame) const;
    };
    struct PacketRelease {
        void operator()(AVPacket* packet) const;
    };
    struct ScalerRelease {
        void operator()(SwsContext* scaler) const;
    };
    std::unique_ptr<AVCodecContext, CodecRelease> codec_;
    std::unique_ptr<AVFrame, FrameRelease> frame_;
    std::unique_ptr<AVPacket, PacketRelease> packet_;
    std::unique_ptr<SwsContext, ScalerRelease> scaler_;
    int scalerWidth_ = 0, scalerHeight_ = 0, scalerFormat_ = -1;
    bool scalerFullRange_ = false;
};

}  // namespace quill
