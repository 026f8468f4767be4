#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/AssetWriter.h"
#include "ffmpeg/FFmpegHandles.h"

namespace quill {

// AAC-LC through FFmpeg's own encoder at the rate, channel count and bit rate
// of the settings. Takes interleaved float audio at whatever rate and channel
// count the source has, in chunks of any length: libswresample converts it to
// the encoder's rate, channels and planar format, and an audio FIFO cuts it
// into the encoder's frames. Time stamps count output frames from 0.
class FFmpegAudioEncoder {
public:
    // Why these settings cannot be encoded, or nothing when they can.
    static std::optional<std::string> refusal(const AudioSettings& settings);

    // Opens the encoder; throws PlatformError when it cannot.
    FFmpegAudioEncoder(const AudioSettings& settings, bool globalHeader);

    const AVCodecContext& context() const { return *context_; }
    int sampleRate() const { return context_->sample_rate; }
    // Output frames taken in so far, at the output rate.
    int64_t outputFrames() const { return taken_; }

    // Adds `frames` interleaved frames of `channels` channels at `rate`.
    void add(const float* samples, int64_t frames, int rate, int channels, const PacketSink& sink);
    // Adds `frames` frames of silence at `rate` (a gap in the source).
    void addSilence(int64_t frames, int rate, int channels, const PacketSink& sink);
    // Encodes everything that is left, after padding the output with silence
    // to at least `minimumFrames` frames.
    void finish(int64_t minimumFrames, const PacketSink& sink);

private:
    void prepare(int rate, int channels, const PacketSink& sink);
    void convert(const uint8_t* input, int frames, const PacketSink& sink);
    void encodeFrames(bool includingPartial, const PacketSink& sink);
    void send(const AVFrame* frame, const PacketSink& sink);

    CodecContextPtr context_;
    ResamplerPtr resampler_;
    int inputRate_ = 0;
    int inputChannels_ = 0;
    AudioFifoPtr fifo_;
    std::vector<std::vector<float>> planes_;  // resampler output, one plane per channel
    int64_t taken_ = 0;
    int64_t nextPts_ = 0;
};

}  // namespace quill
