#include "ffmpeg/FFmpegVideoEncoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <libyuv/scale.h>

extern "C" {
#include <libavutil/opt.h>
}

#include <pthread.h>

#include "base/HelperError.h"
#include "base/Log.h"
#include "base/ThreadName.h"
#include "base/FitInside.h"
#include "ffmpeg/X264Threads.h"

namespace quill {
namespace {

// x264 needs some frame rate for its rate control; a camera does not name
// one, and 30 is what webcams deliver most often.
constexpr int kNominalFrameRate = 30;
// x264's lowest quality target. An unchanged picture coded at it is all
// skipped blocks: the picture before stays as it was decoded.
constexpr double kHoldingCrf = 51;
// x264's key frame interval when none is given.
constexpr int kX264KeyFrameInterval = 250;
// Black pictures a larger encoder codes before it takes over (as warmUp).
constexpr int kGrownWarmUpPictures = 3;

bool sameHeaders(const AVCodecContext& a, const AVCodecContext& b) {
    return a.extradata_size == b.extradata_size &&
           (a.extradata_size == 0 || std::memcmp(a.extradata, b.extradata, size_t(a.extradata_size)) == 0);
}

void setOption(AVCodecContext& context, const char* name, const std::string& value) {
    int result = av_opt_set(context.priv_data, name, value.c_str(), 0);
    if (result < 0) throw PlatformError(std::string("libx264 option ") + name + "=" + value + ": " + avErrorText(result));
}

// Whether the picture is a whole NV12 image as the type describes it.
bool isComplete(const NV12Image& image) {
    if (image.width < 2 || image.height < 2 || image.width % 2 || image.height % 2) return false;
    if (image.strideY < image.width || image.strideUV < image.width) return false;
    return image.bytes.size() >= size_t(image.strideY) * image.height + size_t(image.strideUV) * (image.height / 2);
}

}  // namespace

std::optional<std::string> FFmpegVideoEncoder::refusal(const VideoSettings& settings) {
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2)
        return "the picture size must be even and at least 2x2";
    if (settings.averageBitRate <= 0) return "the average bit rate must be positive";
    if (settings.expectedSourceFrameRate && *settings.expectedSourceFrameRate <= 0)
        return "the expected frame rate must be positive";
    if (settings.maxKeyFrameInterval < 0) return "the key frame interval cannot be negative";
    if (!(settings.maxKeyFrameDuration >= 0)) return "the key frame duration cannot be negative";
    // Frames must leave the encoder in presentation order: the muxing stage
    // times each frame by the next one.
    if (settings.allowFrameReordering) return "frame reordering is not supported";
    if (!avcodec_find_encoder_by_name("libx264")) return "the H.264 encoder (libx264) is not available";
    return std::nullopt;
}

FFmpegVideoEncoder::FFmpegVideoEncoder(const VideoSettings& settings, const X264Tuning& tuning, bool globalHeader)
    : settings_(settings),
      tuning_(tuning),
      globalHeader_(globalHeader),
      crf_(tuning.crf),
      keyFrameInterval_(settings.maxKeyFrameInterval > 0 ? settings.maxKeyFrameInterval : kX264KeyFrameInterval),
      maxKeyFrameTicks_(int64_t(std::llround(settings.maxKeyFrameDuration * timeBase.den / timeBase.num))) {
    if (auto reason = refusal(settings)) throw PlatformError(*reason);
    int threads = 0;  // x264 decides
    if (tuning.threads == 0) {
        threads = x264ThreadsFor(settings.width, settings.height,
                                 settings.expectedSourceFrameRate.value_or(kNominalFrameRate));
        mostThreads_ = std::max(threads, x264ThreadsMost());
    } else if (tuning.threads > 0) {
        threads = tuning.threads;
    }
    threads_ = threads;
    if (mostThreads_ == 0) mostThreads_ = threads;
    context_ = openContext(threads);
}

FFmpegVideoEncoder::~FFmpegVideoEncoder() {
    if (opener_.joinable()) opener_.join();
}

// A libx264 encoder with these settings and thread count, opened.
CodecContextPtr FFmpegVideoEncoder::openContext(int threads) const {
    const VideoSettings& settings = settings_;
    const X264Tuning& tuning = tuning_;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    CodecContextPtr made(avcodec_alloc_context3(codec));
    if (!made) throw PlatformError("cannot allocate the H.264 encoder");
    AVCodecContext& context = *made;
    context.width = settings.width;
    context.height = settings.height;
    context.pix_fmt = AV_PIX_FMT_NV12;
    context.sample_aspect_ratio = {1, 1};
    context.time_base = timeBase;
    context.framerate = {settings.expectedSourceFrameRate.value_or(kNominalFrameRate), 1};
    if (settings.maxKeyFrameInterval > 0) context.gop_size = settings.maxKeyFrameInterval;
    context.max_b_frames = 0;
    if (tuning.crf > 0) {
        // The ceiling: the bit rate, with two seconds of it as the buffer
        // (VBV). x264 plans each picture so that the buffer would survive more
        // pictures like it, so a lone still page gets only part of the buffer:
        // with one second a dense 1080p page of small text came out at 37.7 dB,
        // with two at 40 and more. Changing content averages at most the rate.
        context.rc_max_rate = settings.averageBitRate;
        context.rc_buffer_size = int(std::min<int64_t>(settings.averageBitRate * 2, INT_MAX));
    } else {
        context.bit_rate = settings.averageBitRate;
    }
    context.profile = FF_PROFILE_H264_HIGH;
    // The matrix and range the pictures were made with (NV12Image): a player
    // that decodes with another matrix shifts every saturated colour. Screens
    // and webcams show sRGB, whose primaries are BT.709's.
    context.color_range = settings.colourRange == ColourRange::full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    context.colorspace = AVCOL_SPC_SMPTE170M;
    context.color_primaries = AVCOL_PRI_BT709;
    context.color_trc = AVCOL_TRC_BT709;
    context.thread_count = threads;  // 0: x264 decides
    // Sliced threads: a picture's packet comes out as soon as it is encoded.
    context.thread_type = FF_THREAD_SLICE;
    if (globalHeader_) context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    setOption(context, "preset", tuning.preset);
    if (!tuning.tune.empty()) setOption(context, "tune", tuning.tune);
    setOption(context, "profile", "high");
    if (tuning.crf > 0) setOption(context, "crf", std::to_string(tuning.crf));
    // The fastest presets turn the 8x8 transform off, which makes x264 write
    // a Baseline stream; it costs little and keeps the stream High profile.
    setOption(context, "8x8dct", "1");
    if (!tuning.params.empty()) setOption(context, "x264-params", tuning.params);

    int result = avcodec_open2(&context, codec, nullptr);
    if (result < 0) throw PlatformError("cannot open the H.264 encoder: " + avErrorText(result));
    return made;
}

int64_t FFmpegVideoEncoder::nominalFrameTicks() const {
    return int64_t(timeBase.den) * context_->framerate.den / (int64_t(timeBase.num) * context_->framerate.num);
}

void FFmpegVideoEncoder::encode(const std::shared_ptr<const NV12Image>& image, int64_t ticks, const PacketSink& sink,
                                PictureCoding coding) {
    if (!image || !isComplete(*image)) return;  // nothing to show
    adoptGrown(sink);
    FramePtr frame = image->width == settings_.width && image->height == settings_.height ? wrap(image)
                                                                                            : scaled(*image);
    frame->pts = ticks;
    hand(std::move(frame), coding, sink);
}

// Key frames: the first picture, every `keyFrameInterval_`-th after a key
// frame (as x264 would place them itself), and any picture presented
// `maxKeyFrameDuration` or more after the last key frame, so that a still
// screen or a slow camera, which send few pictures, can still be entered
// every couple of seconds. x264 counts its interval from the last key frame,
// forced or not; at the fastest presets it makes no scene cuts, and a
// repeated picture is no scene cut anyway.
void FFmpegVideoEncoder::hand(FramePtr frame, PictureCoding coding, const PacketSink& sink) {
    const bool key = !lastKeyTicks_ || sinceKeyFrame_ + 1 >= keyFrameInterval_ ||
                     (maxKeyFrameTicks_ > 0 && frame->pts - *lastKeyTicks_ >= maxKeyFrameTicks_);
    if (key) {
        sinceKeyFrame_ = 0;
        lastKeyTicks_ = frame->pts;
    } else {
        ++sinceKeyFrame_;
    }
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    coding = codingAfterKeyFrame(coding, sinceKeyFrame_);
    waiting_.push_back(coding);
    codeAs(waiting_.front());
    send(frame.get(), sink);
    last_ = std::move(frame);
}

void FFmpegVideoEncoder::warmUp(int pictures) {
    if (lastKeyTicks_ || last_) return;  // real pictures came already
    // At an average bit rate x264 would give the first pictures the bits the
    // warm-up pictures did not spend; under a quality target it plans each
    // picture by its own content.
    if (crf_ <= 0) return;
    FramePtr picture = black();
    for (int i = pictures; i > 0; --i) {
        // Before the first real picture's time (0 or later), and in order.
        picture->pts = -i * nominalFrameTicks();
        ++warmUpPackets_;
        send(picture.get(), [](PacketPtr) {});
    }
}

void FFmpegVideoEncoder::flush(const PacketSink& sink) {
    if (!waiting_.empty() && crf_ > 0 && waiting_.front() != coding_ && last_) {
        // libavcodec hands x264 a changed quality target only along with a
        // picture. A copy of the held picture brings it, a frame later; the
        // copy's own packet is left out (no picture refers to it).
        FramePtr copy(av_frame_clone(last_.get()));
        if (!copy) throw PlatformError("cannot allocate a video frame");
        copy->pts = last_->pts + nominalFrameTicks();
        const int64_t left = copy->pts;
        hand(std::move(copy), waiting_.front(), sink);
        send(nullptr, [&](PacketPtr packet) {
            if (packet->pts != left) sink(std::move(packet));
        });
        return;
    }
    send(nullptr, sink);
}

bool FFmpegVideoEncoder::addThreads() {
    if (opener_.joinable() || threads_ <= 0 || threads_ >= mostThreads_) return false;
    const int threads = std::min(mostThreads_, threads_ * 2);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    grownReady_.store(false);
    const int64_t frameTicks = nominalFrameTicks();
    opener_ = std::thread([this, threads, frameTicks, name = std::string(name)] {
        setThreadName(name);
        Grown grown;
        grown.threads = threads;
        try {
            grown.context = openContext(threads);
            FramePtr picture = black();
            for (int i = kGrownWarmUpPictures; i > 0; --i) {
                // Before any real picture's time, and in order.
                picture->pts = -i * frameTicks;
                int result = avcodec_send_frame(grown.context.get(), picture.get());
                if (result < 0) throw PlatformError("H.264 encoder: " + avErrorText(result));
                ++grown.pending;
                for (;;) {
                    PacketPtr packet(av_packet_alloc());
                    if (!packet) throw PlatformError("cannot allocate a packet");
                    result = avcodec_receive_packet(grown.context.get(), packet.get());
                    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
                    if (result < 0) throw PlatformError("H.264 encoder: " + avErrorText(result));
                    --grown.pending;
                }
            }
        } catch (...) {
            grown.failure = std::current_exception();
        }
        grown_ = std::move(grown);
        grownReady_.store(true, std::memory_order_release);
    });
    return true;
}

void FFmpegVideoEncoder::adoptGrown(const PacketSink& sink) {
    if (!opener_.joinable() || !grownReady_.load(std::memory_order_acquire)) return;
    opener_.join();
    Grown grown = std::move(grown_);
    // A larger encoder that could not be opened, or whose stream would not
    // fit the headers already written, is not tried again; this one goes on.
    if (grown.failure || !sameHeaders(*context_, *grown.context)) {
        mostThreads_ = threads_;
        std::string why = "its stream headers differ";
        if (grown.failure) {
            try {
                std::rethrow_exception(grown.failure);
            } catch (const std::exception& failure) {
                why = failure.what();
            } catch (...) {
                why = "an unknown failure";
            }
        }
        capLog("video encoder: staying at " + std::to_string(threads_) + " threads: a larger encoder is not usable (" +
               why + ")");
        return;
    }
    // The old encoder codes what it holds; the new one starts afresh.
    flush(sink);
    context_ = std::move(grown.context);
    threads_ = grown.threads;
    warmUpPackets_ = grown.pending;
    waiting_.clear();
    coding_ = PictureCoding::refine;  // opened at the quality target
    last_.reset();
    lastKeyTicks_.reset();  // the next picture is a key frame
    sinceKeyFrame_ = 0;
}

// libavcodec hands a changed quality target to x264 when it hands over the
// next picture (x264_encoder_reconfig); x264 codes the picture it then codes
// with it.
void FFmpegVideoEncoder::codeAs(PictureCoding coding) {
    if (crf_ <= 0 || coding == coding_) return;
    setOption(*context_, "crf", std::to_string(coding == PictureCoding::hold ? kHoldingCrf : crf_));
    coding_ = coding;
}


namespace {

void releaseImage(void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<const NV12Image>*>(opaque); }

}  // namespace

// Hands the picture's own planes to the encoder: the frame keeps the image
// alive until the encoder has copied it.
FramePtr FFmpegVideoEncoder::wrap(const std::shared_ptr<const NV12Image>& image) const {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw PlatformError("cannot allocate a video frame");
    auto holder = std::make_unique<std::shared_ptr<const NV12Image>>(image);
    frame->buf[0] = av_buffer_create(const_cast<uint8_t*>(image->bytes.data()), image->bytes.size(), releaseImage,
                                     holder.get(), AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) throw PlatformError("cannot allocate a video frame");
    holder.release();  // now owned by the buffer
    frame->format = AV_PIX_FMT_NV12;
    frame->width = image->width;
    frame->height = image->height;
    frame->data[0] = const_cast<uint8_t*>(image->y());
    frame->data[1] = const_cast<uint8_t*>(image->uv());
    frame->linesize[0] = image->strideY;
    frame->linesize[1] = image->strideUV;
    return frame;
}

// A picture of another size: scaled to fill the output, or fitted inside it
// on black when the settings ask to keep the aspect ratio.
FramePtr FFmpegVideoEncoder::black() const {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw PlatformError("cannot allocate a video frame");
    frame->format = AV_PIX_FMT_NV12;
    frame->width = settings_.width;
    frame->height = settings_.height;
    int result = av_frame_get_buffer(frame.get(), 0);
    if (result < 0) throw PlatformError("cannot allocate a video frame: " + avErrorText(result));
    const int black = settings_.colourRange == ColourRange::full ? 0 : 16;
    for (int row = 0; row < settings_.height; ++row)
        std::memset(frame->data[0] + row * frame->linesize[0], black, size_t(settings_.width));
    for (int row = 0; row < settings_.height / 2; ++row)
        std::memset(frame->data[1] + row * frame->linesize[1], 128, size_t(settings_.width));
    return frame;
}

FramePtr FFmpegVideoEncoder::scaled(const NV12Image& image) const {
    FramePtr frame = black();
    PixelRect area = settings_.scalingResizeAspect
                         ? fitInsideRect(image.width, image.height, settings_.width, settings_.height)
                         : PixelRect{0, 0, settings_.width, settings_.height};
    libyuv::NV12Scale(image.y(), image.strideY, image.uv(), image.strideUV, image.width, image.height,
                      frame->data[0] + area.y * frame->linesize[0] + area.x, frame->linesize[0],
                      frame->data[1] + area.y / 2 * frame->linesize[1] + area.x, frame->linesize[1], area.width,
                      area.height, libyuv::kFilterBilinear);
    return frame;
}

void FFmpegVideoEncoder::send(const AVFrame* frame, const PacketSink& sink) {
    int result = avcodec_send_frame(context_.get(), frame);
    if (result < 0) throw PlatformError("H.264 encoder: " + avErrorText(result));
    for (;;) {
        PacketPtr packet(av_packet_alloc());
        if (!packet) throw PlatformError("cannot allocate a packet");
        result = avcodec_receive_packet(context_.get(), packet.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        if (result < 0) throw PlatformError("H.264 encoder: " + avErrorText(result));
        if (warmUpPackets_ > 0) {
            --warmUpPackets_;  // x264 codes in order: the warm-up pictures come first
            continue;
        }
        if (!waiting_.empty()) waiting_.pop_front();
        sink(std::move(packet));
    }
}

}  // namespace quill
