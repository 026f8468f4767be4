#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/AssetWriter.h"
#include "platform/MediaSample.h"
#include "ffmpeg/FFmpegHandles.h"

namespace quill {

// The x264 choices that trade CPU time against memory and latency. Measured
// on 1080p60 scrolling text (bench/encoder.sh), CPU seconds per 10 s: about
// 10.5 veryfast, 8.5 superfast, 5.5 ultrafast; with x264's own thread count
// (12 on 8 cores) the peak RSS of the whole benchmark was 420, 350 and 245 MB,
// with 2 threads at ultrafast 100 to 110 MB. Screen text at these bit rates keeps
// about 48 dB PSNR even at ultrafast, so the cheapest preset is the default.
struct X264Tuning {
    std::string preset = "ultrafast";
    std::string tune;    // empty: none
    int threads = 0;     // 0: by picture size and rate (x264ThreadsFor); -1: x264's own choice
    std::string params;  // further x264 options, "key=value:key=value"
};

// H.264 High profile through libx264, fed NV12 pictures without conversion:
// average bit rate, a key frame at least every `maxKeyFrameInterval` frames,
// no B-frames, tagged BT.601 video range like the pictures it is given. Time stamps are in ticks of `timeBase` and
// may be spaced irregularly (a still screen sends few frames).
class FFmpegVideoEncoder {
public:
    static constexpr AVRational timeBase{1, 90000};

    // Why these settings cannot be encoded, or nothing when they can.
    static std::optional<std::string> refusal(const VideoSettings& settings);

    // Opens the encoder; throws PlatformError when it cannot.
    FFmpegVideoEncoder(const VideoSettings& settings, const X264Tuning& tuning, bool globalHeader);

    const AVCodecContext& context() const { return *context_; }
    // The length of one frame at the expected frame rate, in ticks.
    int64_t nominalFrameTicks() const;

    // Encodes one picture presented at `ticks`; a picture of another size is
    // scaled to the output size first. Throws PlatformError.
    void encode(const std::shared_ptr<const NV12Image>& image, int64_t ticks, const PacketSink& sink);
    // Encodes what the encoder still holds.
    void flush(const PacketSink& sink);

private:
    FramePtr wrap(const std::shared_ptr<const NV12Image>& image) const;
    FramePtr scaled(const NV12Image& image) const;
    void send(const AVFrame* frame, const PacketSink& sink);

    VideoSettings settings_;
    CodecContextPtr context_;
};

}  // namespace quill
