#pragma once
#include <cstdint>
#include <atomic>
#include <deque>
#include <exception>
#include <thread>
#include <memory>
#include <optional>
#include <string>

#include "platform/AssetWriter.h"
#include "platform/MediaSample.h"
#include "ffmpeg/FFmpegHandles.h"
#include "ffmpeg/StillRepeatCoding.h"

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
    // Quality target (x264's constant rate factor) under a ceiling at the
    // settings' bit rate; 0: average bit rate instead. A still page of text
    // in one frame at the average bit rate's share decodes at about 31 dB
    // PSNR and is never refined; at 23 it decodes at about 46 dB, and
    // changing content still gets no more than the bit rate.
    double crf = 23;
};

// H.264 High profile through libx264, fed NV12 pictures without conversion:
// a quality target under a ceiling at the bit rate, a key frame at least every `maxKeyFrameInterval` frames,
// no B-frames, tagged BT.601 in the settings' range like the pictures it is given. Time stamps are in ticks of `timeBase` and
// may be spaced irregularly (a still screen sends few frames).
class FFmpegVideoEncoder {
public:
    static constexpr AVRational timeBase{1, 90000};

    // Why these settings cannot be encoded, or nothing when they can.
    static std::optional<std::string> refusal(const VideoSettings& settings);

    // Opens the encoder; throws PlatformError when it cannot.
    FFmpegVideoEncoder(const VideoSettings& settings, const X264Tuning& tuning, bool globalHeader);
    ~FFmpegVideoEncoder();
    FFmpegVideoEncoder(const FFmpegVideoEncoder&) = delete;
    FFmpegVideoEncoder& operator=(const FFmpegVideoEncoder&) = delete;

    const AVCodecContext& context() const { return *context_; }
    // The length of one frame at the expected frame rate, in ticks.
    int64_t nominalFrameTicks() const;

    // Encodes one picture presented at `ticks`; a picture of another size is
    // scaled to the output size first. `hold` only for a picture equal to the
    // one before; at an average bit rate (no quality target) it codes the
    // picture as `refine` does. Throws PlatformError.
    void encode(const std::shared_ptr<const NV12Image>& image, int64_t ticks, const PacketSink& sink,
                PictureCoding coding = PictureCoding::refine);
    // Before the first picture: encodes `pictures` black pictures whose
    // packets never come out. x264 makes its own pictures (the copy of the
    // input, the reconstructed one, the reference) as the first pictures
    // come; fresh memory costs page faults, which at 4K made each of the
    // first three pictures take 40-110 ms instead of 15. Warmed up while the
    // capture sets up, the encoder takes the first frames at its usual pace.
    // The first real picture is a key frame that refers to none of these.
    // Only under a quality target (crf), where rate control does not carry
    // bits over from one picture to the next. Throws PlatformError.
    void warmUp(int pictures);
    // Encodes what the encoder still holds.
    void flush(const PacketSink& sink);

    // The threads x264 codes with now (0: x264's own choice).
    int threads() const { return threads_; }
    // For an encoder that falls behind: opens and warms up another x264 with
    // twice the threads (up to the processors this process may use) on a
    // thread of its own while this one goes on coding, and hands the pictures
    // to it from the first picture after it is ready, as a key frame, once
    // the one before gave up what it held. Sliced threads cannot be added to
    // an open x264, and opening one at 4K takes the coding thread 100-300 ms.
    // The new encoder is taken only when its stream headers are the old
    // one's. Its rate control starts afresh, so the handover may let one more
    // buffer's worth (two seconds of the bit rate) into the file, once. False when no more threads can be had (at the most, an explicit
    // thread count, one being opened, or an earlier one that failed).
    bool addThreads();

private:
    // An encoder opened by addThreads(), handed over from its thread.
    struct Grown {
        CodecContextPtr context;
        int threads = 0;
        int pending = 0;  // packets of its warm-up pictures still to come out
        std::exception_ptr failure;
    };

    CodecContextPtr openContext(int threads) const;
    // Takes the encoder addThreads() opened once it is ready.
    void adoptGrown(const PacketSink& sink);
    FramePtr wrap(const std::shared_ptr<const NV12Image>& image) const;
    FramePtr scaled(const NV12Image& image) const;
    // A black picture of the output size.
    FramePtr black() const;
    void send(const AVFrame* frame, const PacketSink& sink);
    void hand(FramePtr frame, PictureCoding coding, const PacketSink& sink);
    void codeAs(PictureCoding coding);

    const VideoSettings settings_;
    const X264Tuning tuning_;
    const bool globalHeader_;
    double crf_;  // the quality target; 0: an average bit rate
    int64_t keyFrameInterval_;  // in pictures
    int64_t maxKeyFrameTicks_;  // 0: key frames by count only
    int64_t sinceKeyFrame_ = 0;  // pictures handed to x264 since the last key frame
    std::optional<int64_t> lastKeyTicks_;  // presentation time of the last key frame
    PictureCoding coding_ = PictureCoding::refine;  // what the encoder is set up for
    // How each picture handed over and not yet out as a packet is to be
    // coded, oldest first. x264 holds a picture until the next one comes (its
    // rate control times a picture by the next one's time stamp), so the
    // picture it codes while taking one is the oldest of these.
    std::deque<PictureCoding> waiting_;
    FramePtr last_;  // the picture handed over last
    int warmUpPackets_ = 0;  // packets of warm-up pictures still to come out, and to be left out
    CodecContextPtr context_;
    int threads_ = 0;      // what context_ codes with
    int mostThreads_ = 0;  // what addThreads() may go up to
    // Opens a larger encoder (addThreads), named like the coding thread so
    // that x264's own threads are too, and ends when it is ready; joined when
    // the encoder is taken, or at destruction.
    std::thread opener_;
    std::atomic<bool> grownReady_{false};  // grown_ is set (release/acquire)
    Grown grown_;
};

}  // namespace quill
