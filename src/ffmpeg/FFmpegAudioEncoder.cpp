/*
 * Turns interleaved float audio of any rate and channel count into AAC packets. add and addSilence
 * pass input through prepare, which keeps one resampler per input format, then convert, which
 * writes planar output into the FIFO. encodeFrames cuts the FIFO into whole encoder frames stamped
 * by nextPts_, and send hands each frame to the codec and forwards every packet it returns to the
 * sink. taken_ counts output frames entering the FIFO, so finish can pad to a minimum length.
 * After that, finish flushes the partial frame and then the codec.
 */
#include "ffmpeg/FFmpegAudioEncoder.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "base/HelperError.h"

namespace quill {
namespace {

// The most frames converted in one go, to keep the conversion buffers small.
constexpr int kConvertSlice = 4096;

const AVCodec* aacEncoder() { return avcodec_find_encoder_by_name("aac"); }

// A codec with no supported_samplerates list accepts any rate. Otherwise the list ends at a zero
// entry.
bool supportsRate(const AVCodec& codec, int rate) {
    if (!codec.supported_samplerates) return true;
    for (const int* each = codec.supported_samplerates; *each; ++each)
        if (*each == rate) return true;
    return false;
}

}  // namespace

std::optional<std::string> FFmpegAudioEncoder::refusal(const AudioSettings& settings) {
    if (settings.channels != 1 && settings.channels != 2) return "AAC output must be mono or stereo";
    if (settings.encoderBitRate < 0) return "the bit rate cannot be negative";
    const AVCodec* codec = aacEncoder();
    if (!codec) return "the AAC encoder is not available";
    int rate = int(settings.sampleRate);
    // The round trip through int rejects fractional rates: 44100.5 becomes 44100, which no longer
    // equals the setting.
    if (settings.sampleRate != double(rate) || !supportsRate(*codec, rate))
        return "AAC cannot be written at " + std::to_string(settings.sampleRate) + " Hz";
    return std::nullopt;
}

FFmpegAudioEncoder::FFmpegAudioEncoder(const AudioSettings& settings, bool globalHeader) {
    if (auto reason = refusal(settings)) throw PlatformError(*reason);
    const AVCodec* codec = aacEncoder();
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_) throw PlatformError("cannot allocate the AAC encoder");
    AVCodecContext& context = *context_;
    context.sample_fmt = AV_SAMPLE_FMT_FLTP;
    context.sample_rate = int(settings.sampleRate);
    av_channel_layout_default(&context.ch_layout, settings.channels);
    context.bit_rate = settings.encoderBitRate;
    // A time base of one sample makes each pts a sample count at the output rate.
    context.time_base = {1, context.sample_rate};
    if (globalHeader) context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(&context, codec, nullptr);
    if (result < 0) throw PlatformError("cannot open the AAC encoder: " + avErrorText(result));
    // The FIFO starts at two encoder frames; av_audio_fifo_write enlarges it when more is queued.
    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channels, context.frame_size * 2));
    if (!fifo_) throw PlatformError("cannot allocate the audio buffer");
    planes_.resize(size_t(settings.channels));
}

void FFmpegAudioEncoder::add(const float* samples, int64_t frames, int rate, int channels, const PacketSink& sink) {
    prepare(rate, channels, sink);
    while (frames > 0) {
        // A 10000-frame chunk is converted as 4096, 4096 and 1808 frames.
        int slice = int(std::min<int64_t>(frames, kConvertSlice));
        convert(reinterpret_cast<const uint8_t*>(samples), slice, sink);
        // The pointer is in floats and the input is interleaved, so one slice covers slice ×
        // channels values.
        samples += size_t(slice) * size_t(channels);
        frames -= slice;
    }
}

void FFmpegAudioEncoder::addSilence(int64_t frames, int rate, int channels, const PacketSink& sink) {
    if (frames <= 0) return;
    // One zeroed buffer of at most one slice is reused for every slice.
    std::vector<float> silence(size_t(std::min<int64_t>(frames, kConvertSlice)) * size_t(channels), 0.0f);
    while (frames > 0) {
        int64_t slice = std::min<int64_t>(frames, kConvertSlice);
        add(silence.data(), slice, rate, channels, sink);
        frames -= slice;
    }
}

void FFmpegAudioEncoder::finish(int64_t minimumFrames, const PacketSink& sink) {
    // Without this drain, samples still delayed inside the resampler would be lost.
    if (resampler_) convert(nullptr, 0, sink);  // what the resampler still holds
    if (taken_ < minimumFrames) {
        int64_t missing = minimumFrames - taken_;
        // The padding is already at the output rate and planar, so it bypasses the resampler and
        // goes straight into the FIFO. It is counted in taken_ like converted audio.
        std::vector<float> silence(size_t(std::min<int64_t>(missing, kConvertSlice)), 0.0f);
        // Every channel's plane points at the same zero buffer; the FIFO only reads from it.
        std::vector<void*> planes(planes_.size(), silence.data());
        while (missing > 0) {
            int slice = int(std::min<int64_t>(missing, kConvertSlice));
            if (av_audio_fifo_write(fifo_.get(), planes.data(), slice) < slice)
                throw PlatformError("cannot buffer audio");
            taken_ += slice;
            missing -= slice;
            encodeFrames(false, sink);
        }
    }
    // The last, shorter frame is encoded here. send(nullptr) then puts the codec into draining
    // mode and collects its remaining packets.
    encodeFrames(true, sink);
    send(nullptr, sink);
}

void FFmpegAudioEncoder::prepare(int rate, int channels, const PacketSink& sink) {
    // The same rate and channel count reuse the resampler, so its delay line carries over between
    // chunks.
    if (resampler_ && rate == inputRate_ && channels == inputChannels_) return;
    // The old resampler is drained into the FIFO before it is replaced, so its tail is encoded
    // before audio in the new format.
    if (resampler_) convert(nullptr, 0, sink);  // the tail of the previous format
    AVChannelLayout input{};
    av_channel_layout_default(&input, channels);
    SwrContext* made = nullptr;
    int result = swr_alloc_set_opts2(&made, &context_->ch_layout, AV_SAMPLE_FMT_FLTP, context_->sample_rate, &input,
                                     AV_SAMPLE_FMT_FLT, rate, 0, nullptr);
    resampler_.reset(made);
    // The output layout was copied from the context, so the temporary input layout can be released
    // here, whether or not allocation succeeded.
    av_channel_layout_uninit(&input);
    if (result >= 0) result = swr_init(resampler_.get());
    if (result < 0) {
        // Clearing the resampler means a failed format is not treated as prepared. The next add
        // builds a new one and does not try to drain this one.
        resampler_.reset();
        throw PlatformError("cannot convert audio of " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
                            " channels: " + avErrorText(result));
    }
    inputRate_ = rate;
    inputChannels_ = channels;
}

// Converts `frames` interleaved input frames (none: drain the resampler) into
// the FIFO and encodes every whole encoder frame.
void FFmpegAudioEncoder::convert(const uint8_t* input, int frames, const PacketSink& sink) {
    // With frames 0 and input null, this gives room for whatever the resampler still holds.
    int capacity = swr_get_out_samples(resampler_.get(), frames);
    if (capacity < 0) throw PlatformError("audio conversion: " + avErrorText(capacity));
    if (capacity == 0) return;
    std::vector<uint8_t*> planes;
    for (auto& plane : planes_) {
        // The plane buffers only grow, so later conversions of the same size need no allocation.
        if (plane.size() < size_t(capacity)) plane.resize(size_t(capacity));
        planes.push_back(reinterpret_cast<uint8_t*>(plane.data()));
    }
    const uint8_t* inputs[1] = {input};
    // A null input array makes swr_convert flush its buffered samples.
    int produced = swr_convert(resampler_.get(), planes.data(), capacity, input ? inputs : nullptr, frames);
    if (produced < 0) throw PlatformError("audio conversion: " + avErrorText(produced));
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes.data()), produced) < produced)
        throw PlatformError("cannot buffer audio");
    taken_ += produced;
    encodeFrames(false, sink);
}

void FFmpegAudioEncoder::encodeFrames(bool includingPartial, const PacketSink& sink) {
    const int frameSize = context_->frame_size;
    for (;;) {
        int available = av_audio_fifo_size(fifo_.get());
        // With frame size 1024 and 2500 samples queued, two full frames go out and 452 samples
        // wait unless includingPartial is set.
        if (available == 0 || (available < frameSize && !includingPartial)) return;
        FramePtr frame(av_frame_alloc());
        if (!frame) throw PlatformError("cannot allocate an audio frame");
        frame->nb_samples = std::min(available, frameSize);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = context_->sample_rate;
        int result = av_channel_layout_copy(&frame->ch_layout, &context_->ch_layout);
        if (result >= 0) result = av_frame_get_buffer(frame.get(), 0);
        if (result < 0) throw PlatformError("cannot allocate an audio frame: " + avErrorText(result));
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), frame->nb_samples);
        frame->pts = nextPts_;
        // pts advances by the samples in each frame, so a partial last frame keeps the count
        // exact.
        nextPts_ += frame->nb_samples;
        send(frame.get(), sink);
    }
}

void FFmpegAudioEncoder::send(const AVFrame* frame, const PacketSink& sink) {
    int result = avcodec_send_frame(context_.get(), frame);
    if (result < 0) throw PlatformError("AAC encoder: " + avErrorText(result));
    for (;;) {
        PacketPtr packet(av_packet_alloc());
        if (!packet) throw PlatformError("cannot allocate a packet");
        result = avcodec_receive_packet(context_.get(), packet.get());
        // EAGAIN means the codec needs more input. EOF means a drain has finished. Either way,
        // this call has forwarded every packet available.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        if (result < 0) throw PlatformError("AAC encoder: " + avErrorText(result));
        sink(std::move(packet));
    }
}

}  // namespace quill
