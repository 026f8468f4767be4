/*
 * Decodes one MJPEG packet at a time with libavcodec and converts the picture to an NV12Image with
 * libswscale. The constructor opens the decoder and allocates one frame and one packet, and every
 * decode reuses them. The scaler context is kept and rebuilt only when the size, source format or
 * range changes. Decode reports each failure by returning null instead of throwing.
 */
#include "platform/linux/MjpegDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "app/HelperError.h"

namespace quill {
namespace {

// The deprecated "J" formats are ordinary YUV layouts in full range.
AVPixelFormat withoutFullRangeAlias(AVPixelFormat format, bool& fullRange) {
    // fullRange is only ever set here, never cleared, so a value the caller took from color_range
    // survives for other formats.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    default: return format;
    }
}

}  // namespace

// Each deleter hands the free function a local copy of the pointer, because these functions take a
// pointer to it.
void MjpegDecoder::CodecRelease::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void MjpegDecoder::FrameRelease::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void MjpegDecoder::PacketRelease::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void MjpegDecoder::ScalerRelease::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

MjpegDecoder::MjpegDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) throw PlatformError("no MJPEG decoder in libavcodec");
    codec_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!codec_ || !frame_ || !packet_) throw PlatformError("cannot make an MJPEG decoder");
    int result = avcodec_open2(codec_.get(), codec, nullptr);
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw PlatformError(std::string("cannot open the MJPEG decoder: ") + text);
    }
}

MjpegDecoder::~MjpegDecoder() = default;

std::shared_ptr<NV12Image> MjpegDecoder::decode(const uint8_t* data, size_t size) {
    if (!data || size == 0) return nullptr;
    av_packet_unref(packet_.get());
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = int(size);
    if (avcodec_send_packet(codec_.get(), packet_.get()) < 0) return nullptr;
    // The packet keeps no pointer to the caller's buffer after the send.
    packet_->data = nullptr;
    packet_->size = 0;
    // Only one frame is taken per packet; any receive error, including one meaning no frame is
    // ready yet, gives null.
    if (avcodec_receive_frame(codec_.get(), frame_.get()) < 0) return nullptr;

    AVFrame& frame = *frame_;
    // NV12 chroma covers 2x2 blocks, so both sizes are rounded down to even: 641x481 becomes
    // 640x480, dropping the last column and row.
    const int w = frame.width & ~1, h = frame.height & ~1;
    if (w < 2 || h < 2) {
        av_frame_unref(frame_.get());
        return nullptr;
    }
    // Full range comes from the frame's color_range or from a J format below.
    bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat source = withoutFullRangeAlias(AVPixelFormat(frame.format), fullRange);
    // The cached fields track the last context asked for; after a failed sws_getContext, scaler_
    // is null, so the next call tries again.
    if (!scaler_ || scalerWidth_ != w || scalerHeight_ != h || scalerFormat_ != int(source) ||
        scalerFullRange_ != fullRange) {
        scaler_.reset(sws_getContext(w, h, source, w, h, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr));
        scalerWidth_ = w;
        scalerHeight_ = h;
        scalerFormat_ = int(source);
        scalerFullRange_ = fullRange;
        if (scaler_) {
            const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
            // BT.601 on both sides, with source range full or limited and NV12 output in limited
            // range; brightness 0, with contrast and saturation at 1<<16, which is unity in 16.16
            // fixed point.
            sws_setColorspaceDetails(scaler_.get(), bt601, fullRange ? 1 : 0, bt601, 0, 0, 1 << 16, 1 << 16);
        }
    }
    if (!scaler_) {
        av_frame_unref(frame_.get());
        return nullptr;
    }
    auto image = std::make_shared<NV12Image>(w, h);
    uint8_t* planes[2] = {image->y(), image->uv()};
    int strides[2] = {image->strideY, image->strideUV};
    int rows = sws_scale(scaler_.get(), frame.data, frame.linesize, 0, h, planes, strides);
    // The frame is unreferenced on every path after a receive, so the next decode starts clean.
    av_frame_unref(frame_.get());
    // Null when sws_scale wrote no rows.
    return rows > 0 ? image : nullptr;
}

}  // namespace quill
