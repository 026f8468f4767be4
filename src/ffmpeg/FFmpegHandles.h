#pragma once
// Owning handles for the FFmpeg objects the writer and the camera decoder use,
// each freed by its own free function, and the readable text of an FFmpeg
// error code.
#include <functional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "base/UniqueHandle.h"

namespace quill {

namespace ffmpeg {
// Closes the output file too, when the context opened one.
inline void releaseFormatContext(AVFormatContext* context) {
    if (context->oformat && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
}
// FFmpeg's own free functions that take the pointer's address.
inline void releaseCodecContext(AVCodecContext* context) { avcodec_free_context(&context); }
inline void releaseFrame(AVFrame* frame) { av_frame_free(&frame); }
inline void releasePacket(AVPacket* packet) { av_packet_free(&packet); }
inline void releaseResampler(SwrContext* context) { swr_free(&context); }
}  // namespace ffmpeg

using FormatContextPtr = UniqueHandle<AVFormatContext, ffmpeg::releaseFormatContext>;
using CodecContextPtr = UniqueHandle<AVCodecContext, ffmpeg::releaseCodecContext>;
using FramePtr = UniqueHandle<AVFrame, ffmpeg::releaseFrame>;
using PacketPtr = UniqueHandle<AVPacket, ffmpeg::releasePacket>;
using ResamplerPtr = UniqueHandle<SwrContext, ffmpeg::releaseResampler>;
using AudioFifoPtr = UniqueHandle<AVAudioFifo, av_audio_fifo_free>;
using ScalerPtr = UniqueHandle<SwsContext, sws_freeContext>;

struct DictionaryFree {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFree>;

// Where an encoder puts its packets, in decoding order.
using PacketSink = std::function<void(PacketPtr)>;

// av_strerror's text for an FFmpeg error code ("Permission denied").
std::string avErrorText(int code);

}  // namespace quill
