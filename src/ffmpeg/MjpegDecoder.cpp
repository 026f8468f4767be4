/*
 * Decodes one JPEG per call with a libavcodec context, frame and packet kept between calls, then
 * converts it to NV12: 4:2:0, 4:4:4 and 4:2:2 go through libyuv, and other layouts go through a
 * libswscale context that is reused until size, format or range change. Full-range output from the
 * libyuv paths is remapped to video range by lookup tables; libswscale does that mapping itself.
 */
#include "ffmpeg/MjpegDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cmath>
#include <vector>

#include <libyuv.h>

#include "base/HelperError.h"

namespace quill {
namespace {

// The deprecated "J" formats are ordinary YUV layouts in full range.
AVPixelFormat withoutFullRangeAlias(AVPixelFormat format, bool& fullRange) {
    // A J format sets fullRange; any other format leaves the value that toNV12 took from
    // color_range.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    default: return format;
    }
}

// JPEG pictures use the full 0-255 range; NV12 frames here are video range
// (luma 16-235, chroma 16-240).
void toVideoRange(NV12Image& image) {
    // Built once. Luma maps 0..255 onto 16..235 (128 becomes 16+110 = 126); chroma scales around
    // 128, so 0 becomes 16 and 255 becomes 240.
    static const auto tables = [] {
        std::array<std::array<uint8_t, 256>, 2> t{};
        for (int i = 0; i < 256; ++i) {
            t[0][size_t(i)] = uint8_t(16 + std::lround(i * 219.0 / 255.0));
            t[1][size_t(i)] = uint8_t(128 + std::lround((i - 128) * 224.0 / 255.0));
        }
        return t;
    }();
    const auto& luma = tables[0];
    const auto& chroma = tables[1];
    for (int row = 0; row < image.height; ++row) {
        uint8_t* y = image.y() + size_t(row) * size_t(image.strideY);
        for (int col = 0; col < image.width; ++col) y[col] = luma[y[col]];
    }
    // NV12 chroma has height/2 rows of interleaved U and V bytes, width bytes per row, and both
    // kinds of byte go through one table.
    for (int row = 0; row < image.height / 2; ++row) {
        uint8_t* uv = image.uv() + size_t(row) * size_t(image.strideUV);
        for (int col = 0; col < image.width; ++col) uv[col] = chroma[uv[col]];
    }
}

}  // namespace

MjpegDecoder::MjpegDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) throw PlatformError("no MJPEG decoder in libavcodec");
    codec_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!codec_ || !frame_ || !packet_) throw PlatformError("cannot make an MJPEG decoder");
    int result = avcodec_open2(codec_.get(), codec, nullptr);
    if (result < 0) throw PlatformError("cannot open the MJPEG decoder: " + avErrorText(result));
}

MjpegDecoder::~MjpegDecoder() = default;

std::shared_ptr<NV12Image> MjpegDecoder::decode(const uint8_t* data, size_t size) {
    if (!data || size == 0) return nullptr;
    av_packet_unref(packet_.get());
    // The packet points at the caller's bytes only for the send and is cleared at once, so it
    // keeps no pointer into memory the caller may free.
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = int(size);
    int sent = avcodec_send_packet(codec_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    // A packet is expected to give its frame at once; no frame yet, like any error, counts as a
    // failed picture.
    if (sent < 0 || avcodec_receive_frame(codec_.get(), frame_.get()) < 0) return nullptr;
    auto image = toNV12(*frame_);
    av_frame_unref(frame_.get());
    return image;
}

std::shared_ptr<NV12Image> MjpegDecoder::toNV12(const AVFrame& frame) {
    // Odd sizes lose a column or row to fit NV12's 2x2 chroma: 1281x721 becomes 1280x720, and
    // anything under 2x2 gives nothing.
    const int w = frame.width & ~1, h = frame.height & ~1;
    if (w < 2 || h < 2) return nullptr;
    bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat format = withoutFullRangeAlias(AVPixelFormat(frame.format), fullRange);
    auto image = std::make_shared<NV12Image>(w, h);
    uint8_t* y = image->y();
    uint8_t* uv = image->uv();
    const int sy = image->strideY, suv = image->strideUV;
    const uint8_t* const* p = frame.data;
    const int* s = frame.linesize;
    int result = -1;
    switch (format) {
    case AV_PIX_FMT_YUV420P: result = libyuv::I420ToNV12(p[0], s[0], p[1], s[1], p[2], s[2], y, sy, uv, suv, w, h); break;
    case AV_PIX_FMT_YUV444P: result = libyuv::I444ToNV12(p[0], s[0], p[1], s[1], p[2], s[2], y, sy, uv, suv, w, h); break;
    case AV_PIX_FMT_YUV422P: {
        // 4:2:2 goes through I420 first: luma goes straight into the image, while U and V go into
        // temporary w/2 by h/2 planes that are then interleaved into the chroma plane.
        std::vector<uint8_t> u(size_t(w / 2) * size_t(h / 2)), v(u.size());
        result = libyuv::I422ToI420(p[0], s[0], p[1], s[1], p[2], s[2], y, sy, u.data(), w / 2, v.data(), w / 2, w, h);
        if (result == 0) libyuv::MergeUVPlane(u.data(), w / 2, v.data(), w / 2, uv, suv, w / 2, h / 2);
        break;
    }
    // Returns at once and skips toVideoRange, because libswscale is given the source range.
    default: return scaled(frame, int(format), fullRange);
    }
    if (result != 0) return nullptr;
    if (fullRange) toVideoRange(*image);
    return image;
}

// Layouts libyuv has no path for (grey, 4:4:0) go through libswscale.
std::shared_ptr<NV12Image> MjpegDecoder::scaled(const AVFrame& frame, int format, bool fullRange) {
    const int w = frame.width & ~1, h = frame.height & ~1;
    if (!scaler_ || scalerWidth_ != w || scalerHeight_ != h || scalerFormat_ != format ||
        scalerFullRange_ != fullRange) {
        scaler_.reset(sws_getContext(w, h, AVPixelFormat(format), w, h, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr));
        scalerWidth_ = w;
        scalerHeight_ = h;
        scalerFormat_ = format;
        scalerFullRange_ = fullRange;
        if (scaler_) {
            const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
            // BT.601 both ways, with the source range taken from fullRange and the output in video
            // range; brightness is 0, and contrast and saturation are 1.0 in 16.16 fixed point.
            sws_setColorspaceDetails(scaler_.get(), bt601, fullRange ? 1 : 0, bt601, 0, 0, 1 << 16, 1 << 16);
        }
    }
    if (!scaler_) return nullptr;
    auto image = std::make_shared<NV12Image>(w, h);
    uint8_t* planes[2] = {image->y(), image->uv()};
    int strides[2] = {image->strideY, image->strideUV};
    int rows = sws_scale(scaler_.get(), frame.data, frame.linesize, 0, h, planes, strides);
    return rows > 0 ? image : nullptr;
}

}  // namespace quill
