#include "ffmpeg/FFmpegAssetWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/HelperError.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "ffmpeg/AudioPlacement.h"
#include "ffmpeg/StillRepeatCoding.h"

namespace quill {
namespace {

// Encoded packets wait this long (on their own time line) before they reach
// the file, so that an end time given just after the frames presented after
// it were encoded can still cut them. The recorder gives the end time as
// soon as stopping begins, so this only has to cover a few frames; it adds
// to what an abrupt end loses.
constexpr double kEndCutHoldSeconds = 0.5;
// The file is written as a fragmented MPEG-4 file: a header without samples,
// then one fragment (its own index and samples) about every half second of
// each track, flushed to the file as soon as it is complete. A process that
// dies leaves a file that every reader opens, ending at its last whole
// fragment: what an abrupt end loses is at most this, the hold above, the
// encoder's own delay and what the capture still held. (Fragments of a whole
// second left sound tracks of a busy machine two seconds short; each
// fragment costs about 200 bytes, and 40 bytes of memory for the index
// until the file is finished.) A clean finish adds the fragment index at
// the end (mfra), which gives players the duration and quick seeking
// without rewriting the file.
// The header waits for the first fragment ("delay_moov") so that it can
// carry the edit list that hides the AAC encoder's priming samples, as the
// header of an unfragmented file does.
constexpr const char* kFragmentDurationMicros = "500000";
constexpr const char* kMovFlags = "empty_moov+delay_moov+default_base_moof";
// How far an audio chunk's time stamp may stray from the running length of
// the track before the difference is filled with silence or skipped. The
// sound sources stamp contiguous chunks without jitter (AudioTimeline), so a
// difference means data the graph lost, or clock drift gathered: both are
// followed once they pass this.
constexpr double kAudioClockTolerance = 0.002;
// Frames stamped this far from the writer's clock when they are encoded are
// on a clock of their own.
constexpr double kSameClockSeconds = 1.0;

// How far after a repeat a new picture goes that was taken before it but
// handed over after it.
constexpr double kLateFrameAfterRepeat = 0.005;

// Pictures waiting for the encoder, the one it codes included, from which on
// it counts as behind, and for how many pictures in a row before it gets more
// threads (half a second at 60 fps): a picture or two waiting now and then is
// the capture's own rhythm, a queue that never empties is not. Pictures
// handed over faster than real time (a file made from a file) are not
// behind.
constexpr int kBehindBacklog = 2;
constexpr double kBehindFrames = 2;  // and coded this many frame times after it was taken
constexpr int kBehindPictures = 30;

// Black pictures the video encoder codes (and leaves out) before the first
// frame: at 4K x264's first three pictures took 40-110 ms each, the fourth its
// usual 15.
constexpr int kWarmUpPictures = 3;

std::string queueLabel(const std::string& path) {
    return "quill.encode." + std::filesystem::path(path).stem().string();
}

// Never removes a device or anything else that the writer did not create.
void removeIfRegularFile(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
}

int64_t ticksOf(double seconds, AVRational timeBase) {
    return std::llround(seconds * timeBase.den / timeBase.num);
}

}  // namespace

class FFmpegAssetWriter::Input final : public AssetWriterInput {
public:
    Input(FFmpegAssetWriter& writer, Kind kind) : writer_(&writer), kind_(kind) {}

    bool isReadyForMoreMediaData() override { return writer_->ready(kind_); }
    bool append(const VideoFrame& frame) override { return kind_ == Kind::video && writer_->append(frame); }
    bool append(const AudioSample& sample) override { return kind_ == Kind::audio && writer_->append(sample); }
    void appendStill(double pts) override {
        if (kind_ == Kind::video) writer_->appendStill(pts);
    }
    void markAsFinished() override { writer_->markFinished(kind_); }

private:
    FFmpegAssetWriter* writer_;  // owns this input
    Kind kind_;
};

FFmpegAssetWriter::FFmpegAssetWriter(const std::string& path, FileType type, FFmpegWriterOptions options)
    : path_(path), type_(type), options_(std::move(options)), queue_(queueLabel(path)) {
    AVFormatContext* made = nullptr;
    int result = avformat_alloc_output_context2(&made, nullptr, type == FileType::mpeg4 ? "mp4" : "ipod", path.c_str());
    format_.reset(made);
    if (result < 0 || !format_) throw PlatformError("cannot make " + path + ": " + avErrorText(result));
    // The "file:" prefix keeps a colon in the path from naming a protocol.
    result = avio_open(&format_->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE);
    if (result < 0) throw PlatformError("cannot open " + path + ": " + avErrorText(result));
}

FFmpegAssetWriter::~FFmpegAssetWriter() {
    queue_.drain();
    bool neverStarted = state_.with([](State& state) { return state.status == WriterStatus::unknown; });
    closeFile();
    if (neverStarted) removeIfRegularFile(path_);
}

AssetWriterInput* FFmpegAssetWriter::addVideoInput(const VideoSettings& settings) {
    if (type_ != FileType::mpeg4) {
        capLog("writer: " + path_ + ": an M4A file takes no video");
        return nullptr;
    }
    if (auto reason = FFmpegVideoEncoder::refusal(settings)) {
        capLog("writer: " + path_ + ": " + *reason);
        return nullptr;
    }
    bool fresh = state_.with([](State& state) { return state.status == WriterStatus::unknown; });
    if (!fresh || videoInput_) return nullptr;
    videoSettings_ = settings;
    videoInput_ = std::make_unique<Input>(*this, Kind::video);
    // The encoder is opened and warmed up on the encoding thread now, while
    // the capture sets up, rather than at the first frame; startWriting
    // waits for it, and reports its failure.
    queue_.async([this] {
        try {
            prepareVideoEncoder();
        } catch (...) {
            videoEncoderFailure_ = std::current_exception();
        }
    });
    return videoInput_.get();
}

AssetWriterInput* FFmpegAssetWriter::addAudioInput(const AudioSettings& settings) {
    if (auto reason = FFmpegAudioEncoder::refusal(settings)) {
        capLog("writer: " + path_ + ": " + *reason);
        return nullptr;
    }
    bool fresh = state_.with([](State& state) { return state.status == WriterStatus::unknown; });
    if (!fresh || audioInput_) return nullptr;
    audioSettings_ = settings;
    audioInput_ = std::make_unique<Input>(*this, Kind::audio);
    return audioInput_.get();
}

bool FFmpegAssetWriter::startWriting() {
    bool fresh = state_.with([](State& state) { return state.status == WriterStatus::unknown; });
    if (!fresh) return false;
    std::optional<std::string> problem;
    if (!videoSettings_ && !audioSettings_) {
        problem = "cannot start " + path_ + ": the writer has no inputs";
    } else {
        // The encoders are opened on the encoding thread, so that their own
        // worker threads carry its name.
        queue_.sync([&] {
            try {
                open();
            } catch (const std::exception& failure) {
                problem = "cannot start " + path_ + ": " + failure.what();
                closeFile();
                removeIfRegularFile(path_);  // nothing playable was written
            }
        });
    }
    return state_.with([&](State& state) {
        if (state.status != WriterStatus::unknown) return false;
        state.status = problem ? WriterStatus::failed : WriterStatus::writing;
        state.error = problem;
        return !problem;
    });
}

void FFmpegAssetWriter::startSession(double sourceTime) {
    queue_.async([this, sourceTime] {
        if (!sessionStart_) sessionStart_ = sourceTime;
    });
}

void FFmpegAssetWriter::endSession(double sourceTime) {
    queue_.async([this, sourceTime] { sessionEnd_ = sourceTime; });
}

void FFmpegAssetWriter::finishWriting(std::function<void()> completion) {
    const auto asked = std::chrono::steady_clock::now();
    std::string waiting = state_.with([](State& state) {
        state.finishing = true;
        return std::to_string(state.videoWaiting) + " frames and " +
               std::to_string(state.audioWaitingMicros / 1000) + " ms of sound";
    });
    queue_.async([this, asked, waiting, completion = std::move(completion)] {
        const auto reached = std::chrono::steady_clock::now();
        finishFile();
        capLog("writer: " + path_ + ": finishing began " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(reached - asked).count()) +
               " ms after it was asked, behind " + waiting);
        if (completion) completion();
    });
}

void FFmpegAssetWriter::cancelWriting() {
    bool cancel = state_.with([](State& state) {
        if (state.status == WriterStatus::completed || state.status == WriterStatus::cancelled) return false;
        state.status = WriterStatus::cancelled;
        return true;
    });
    if (!cancel) return;
    // Work already queued sees the status and does nothing.
    queue_.sync([this] {
        closeFile();
        removeIfRegularFile(path_);
    });
}

WriterStatus FFmpegAssetWriter::status() {
    return state_.with([](State& state) { return state.status; });
}

std::optional<std::string> FFmpegAssetWriter::error() {
    return state_.with([](State& state) { return state.error; });
}

bool FFmpegAssetWriter::ready(Kind kind) {
    return state_.with([&](State& state) {
        if (state.status != WriterStatus::writing || state.finishing) return false;
        if (kind == Kind::video)
            return !state.videoFinished && state.videoWaiting < options_.videoQueueFrames &&
                   (state.videoWaiting == 0 || state.videoWaitingBytes < options_.videoQueueBytes);
        return !state.audioFinished && state.audioWaitingMicros < std::llround(options_.audioQueueSeconds * 1e6);
    });
}

namespace {

// What an input does with a sample handed to it.
enum class Take { refuse, skip, queue };

}  // namespace

bool FFmpegAssetWriter::append(const VideoFrame& frame) {
    Take take = state_.with([&](State& state) {
        if (state.status != WriterStatus::writing || state.finishing || state.videoFinished) return Take::refuse;
        if (!frame.valid || !frame.image) return Take::skip;  // no picture to write
        ++state.videoWaiting;
        state.videoWaitingBytes += frame.image->bytes.size();
        return Take::queue;
    });
    if (take == Take::queue) {
        queue_.async([this, image = frame.image, pts = frame.pts] {
            encodeVideo(image, pts, now());
            state_.with([&](State& state) {
                --state.videoWaiting;
                state.videoWaitingBytes -= image->bytes.size();
            });
        });
    }
    return take != Take::refuse;
}

void FFmpegAssetWriter::appendStill(double pts) {
    bool taken = state_.with([](State& state) {
        return state.status == WriterStatus::writing && !state.finishing && !state.videoFinished;
    });
    if (!taken) return;
    // Queued behind the pictures appended before: what it says is about the
    // last of them.
    queue_.async([this, pts] {
        stillTold_ = true;
        if (!lastImage_ || pts - lastVideoTime_ < options_.stillRepeatSeconds) return;
        encodeVideo(lastImage_, pts, now(), true);
    });
}

bool FFmpegAssetWriter::append(const AudioSample& sample) {
    int64_t micros = sample.sampleRate > 0 ? std::llround(sample.frames() * 1e6 / sample.sampleRate) : 0;
    Take take = state_.with([&](State& state) {
        if (state.status != WriterStatus::writing || state.finishing || state.audioFinished) return Take::refuse;
        if (!sample.valid || sample.frames() == 0 || sample.sampleRate <= 0) return Take::skip;
        state.audioWaitingMicros += micros;
        return Take::queue;
    });
    if (take == Take::queue) {
        queue_.async([this, sample, micros] {
            encodeAudio(sample);
            state_.with([&](State& state) { state.audioWaitingMicros -= micros; });
        });
    }
    return take != Take::refuse;
}

void FFmpegAssetWriter::markFinished(Kind kind) {
    state_.with([&](State& state) { (kind == Kind::video ? state.videoFinished : state.audioFinished) = true; });
}

void FFmpegAssetWriter::open() {
    bool globalHeader = format_->oformat->flags & AVFMT_GLOBALHEADER;
    auto addStream = [&](const AVCodecContext& codec) {
        AVStream* stream = avformat_new_stream(format_.get(), nullptr);
        if (!stream) throw PlatformError("cannot add a stream");
        int result = avcodec_parameters_from_context(stream->codecpar, &codec);
        if (result < 0) throw PlatformError("cannot add a stream: " + avErrorText(result));
        stream->time_base = codec.time_base;
        return stream;
    };
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    if (videoSettings_) {
        if (videoEncoderFailure_) std::rethrow_exception(std::exchange(videoEncoderFailure_, nullptr));
        if (!videoEncoder_) prepareVideoEncoder();
        videoStream = addStream(videoEncoder_->context());
    }
    if (audioSettings_) {
        audioEncoder_ = std::make_unique<FFmpegAudioEncoder>(*audioSettings_, globalHeader);
        audioStream = addStream(audioEncoder_->context());
    }
    AVDictionary* options = nullptr;  // owned by `held` below at every step
    av_dict_set(&options, "movflags", kMovFlags, 0);
    av_dict_set(&options, "frag_duration", kFragmentDurationMicros, 0);
    // Each finished fragment goes to the file at once, not when the output
    // buffer happens to fill.
    av_dict_set(&options, "flush_packets", "1", 0);
    av_dict_set(&options, "use_editlist", "1", 0);
    int result = avformat_write_header(format_.get(), &options);
    DictionaryPtr held(options);  // what the muxer did not take
    if (result < 0) throw PlatformError(avErrorText(result));
    if (const AVDictionaryEntry* left = av_dict_get(held.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
        throw PlatformError(std::string("the muxer does not know the option ") + left->key);
    // Surface a file that cannot be written now rather than at the first frame.
    avio_flush(format_->pb);
    if (format_->pb->error < 0) throw PlatformError(avErrorText(format_->pb->error));
    if (videoStream) {
        AVRational timeBase = FFmpegVideoEncoder::timeBase;
        videoTrack_ = std::make_unique<FFmpegMuxTrack>(format_.get(), videoStream, timeBase,
                                                       ticksOf(kEndCutHoldSeconds, timeBase), true);
        queue_.asyncAfter(options_.stillRepeatSeconds, [this] { repeatStillPicture(); });
    }
    if (audioStream) {
        AVRational timeBase = audioEncoder_->context().time_base;
        audioTrack_ = std::make_unique<FFmpegMuxTrack>(format_.get(), audioStream, timeBase,
                                                       ticksOf(kEndCutHoldSeconds, timeBase), false);
    }
}

void FFmpegAssetWriter::prepareVideoEncoder() {
    const bool globalHeader = format_->oformat->flags & AVFMT_GLOBALHEADER;
    videoEncoder_ = std::make_unique<FFmpegVideoEncoder>(*videoSettings_, options_.x264, globalHeader);
    videoEncoder_->warmUp(kWarmUpPictures);
}

void FFmpegAssetWriter::encodeVideo(const std::shared_ptr<const NV12Image>& image, double pts, double at,
                                    bool repeat) {
    if (!repeat && options_.beforeEachSample) options_.beforeEachSample();
    if (!videoEncoder_ || !sessionStart_ || !std::isfinite(pts) || pts < *sessionStart_ || !isWriting()) return;
    if (sessionEnd_ && pts >= *sessionEnd_) return;
    int64_t ticks = ticksOf(pts - *sessionStart_, FFmpegVideoEncoder::timeBase);
    if (ticks <= lastVideoTicks_) {
        // A new picture taken before a repeat was written, but handed over
        // after it (it was on its way from the capture), follows the repeat
        // closely: a whole frame later would show the change a frame late
        // (a flash 35 ms late at 30 fps). x264's rate control reads no frame
        // as shorter than 10 ms, so 5 ms costs the picture no more bits than
        // that. Otherwise the frame is out of order, or too close to the
        // last one.
        if (repeat || !lastWasRepeat_) return;
        ticks = lastVideoTicks_ + std::min(videoEncoder_->nominalFrameTicks(),
                                           ticksOf(kLateFrameAfterRepeat, FFmpegVideoEncoder::timeBase));
    }
    lastVideoTicks_ = ticks;
    lastWasRepeat_ = repeat;
    lastImage_ = image;
    lastVideoTime_ = pts;
    lastVideoEncodedAt_ = at;
    if (!repeat) framesOnOwnClock_ = std::fabs(pts - at) >= kSameClockSeconds;
    repeatsOfLast_ = repeat ? repeatsOfLast_ + 1 : 0;
    const PictureCoding coding = repeat ? codingOfRepeat(repeatsOfLast_) : PictureCoding::refine;
    const int threadsBefore = videoEncoder_->threads();
    attempt("cannot write " + path_, [&] {
        videoEncoder_->encode(
            image, ticks, [this](PacketPtr packet) { videoTrack_->push(std::move(packet)); }, coding);
    });
    if (!videoEncoder_) return;  // the failure closed the file
    if (videoEncoder_->threads() != threadsBefore)
        capLog("writer: " + path_ + ": the video encoder codes with " + std::to_string(videoEncoder_->threads()) +
               " threads from here on (" + std::to_string(threadsBefore) + " before)");
    if (!repeat) followEncoderLoad(framesOnOwnClock_ ? 0.0 : at - pts);
}

// An encoder that keeps a picture waiting behind the one it codes, each
// coded well after it was taken, picture after picture, is behind: it gets
// more threads.
void FFmpegAssetWriter::followEncoderLoad(double lateBy) {
    const int waiting = state_.with([](State& state) { return state.videoWaiting; });  // this one included
    const double frame = double(videoEncoder_->nominalFrameTicks()) * FFmpegVideoEncoder::timeBase.num /
                         FFmpegVideoEncoder::timeBase.den;
    const bool behind = waiting >= kBehindBacklog && lateBy > kBehindFrames * frame;
    behindPictures_ = behind ? behindPictures_ + 1 : 0;
    if (behindPictures_ < kBehindPictures) return;
    behindPictures_ = 0;
    if (videoEncoder_->addThreads())
        capLog("writer: " + path_ + ": the video encoder falls behind with " +
               std::to_string(videoEncoder_->threads()) + " threads; opening one with more");
}

// Runs on the encoding thread every stillRepeatSeconds while the video
// input takes frames: encodes the last picture again when no newer one came
// for that long and none is waiting, unless the input is told when the
// picture was still (appendStill), which then times the repeats. The first repeats refine the picture;
// later ones only hold it, which costs the encoder little (codingOfRepeat).
void FFmpegAssetWriter::repeatStillPicture() {
    // The first look may come before startWriting has marked the writer as
    // writing: only a writer that is done with its video stops looking.
    bool done = state_.with([](State& state) {
        return (state.status != WriterStatus::unknown && state.status != WriterStatus::writing) ||
               state.finishing || state.videoFinished;
    });
    if (done) return;
    bool waiting = state_.with([](State& state) { return state.videoWaiting > 0; });
    // The repeat shows the picture as it is now: at this time on the host
    // clock, or, for frames on a clock of their own (a camera's may be), the
    // last frame's time plus the time gone since it was encoded.
    const double at = now();
    const double sinceLast = at - lastVideoEncodedAt_;
    // The next look comes when the last picture is due: on time however long
    // a repeat took, and not up to a whole interval late after a new picture.
    double next = options_.stillRepeatSeconds;
    if (!waiting && lastImage_ && !stillTold_) {
        if (sinceLast >= options_.stillRepeatSeconds) {
            encodeVideo(lastImage_, framesOnOwnClock_ ? lastVideoTime_ + sinceLast : at, at, true);
            if (lastVideoEncodedAt_ == at) next -= now() - at;
        } else {
            next -= sinceLast;
        }
    }
    queue_.asyncAfter(std::max(next, 0.0), [this] { repeatStillPicture(); });
}

double FFmpegAssetWriter::now() const {
    if (clock_) return clock_();
    return options_.clock ? options_.clock() : hostNow();
}

void FFmpegAssetWriter::encodeAudio(const AudioSample& sample) {
    if (options_.beforeEachSample) options_.beforeEachSample();
    if (!audioEncoder_ || !sessionStart_ || !std::isfinite(sample.pts) || !isWriting()) return;
    if (sessionEnd_ && sample.pts >= *sessionEnd_) return;
    const int rate = sample.sampleRate;
    const int channels = sample.channels;
    const int64_t frames = sample.frames();
    AudioPlacement placement =
        placeAudioChunk(audioPlaced_, sample.pts - *sessionStart_, frames, rate, kAudioClockTolerance);
    if (placement.skipFrames >= frames) return;
    attempt("cannot write " + path_, [&] {
        auto sink = [this](PacketPtr packet) { audioTrack_->push(std::move(packet)); };
        audioEncoder_->addSilence(placement.silenceFrames, rate, channels, sink);
        audioEncoder_->add(sample.data.data() + placement.skipFrames * channels, frames - placement.skipFrames, rate,
                           channels, sink);
    });
    audioPlaced_ += double(placement.silenceFrames + frames - placement.skipFrames) / rate;
    audioStarted_ = true;
}

void FFmpegAssetWriter::finishFile() {
    if (!isWriting()) return;
    const auto began = std::chrono::steady_clock::now();
    auto millis = [](std::chrono::steady_clock::duration span) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()) + " ms";
    };
    std::chrono::steady_clock::duration trailer{};
    bool finished = attempt("cannot finish " + path_, [&] {
        std::optional<double> length;
        if (sessionStart_ && sessionEnd_) length = *sessionEnd_ - *sessionStart_;
        if (audioEncoder_) {
            std::optional<int64_t> end;
            if (length) end = ticksOf(*length, audioEncoder_->context().time_base);
            // A track that has begun runs on to the end time, in silence if need be.
            audioEncoder_->finish(audioStarted_ && end ? *end : 0,
                                  [this](PacketPtr packet) { audioTrack_->push(std::move(packet)); });
            audioTrack_->finish(end, 0);
        }
        if (videoEncoder_) {
            std::optional<int64_t> end;
            if (length) end = ticksOf(*length, FFmpegVideoEncoder::timeBase);
            videoEncoder_->flush([this](PacketPtr packet) { videoTrack_->push(std::move(packet)); });
            videoTrack_->finish(end, videoEncoder_->nominalFrameTicks());
        }
        const auto trailerBegan = std::chrono::steady_clock::now();
        int result = av_write_trailer(format_.get());
        if (result < 0) throw PlatformError(avErrorText(result));
        result = avio_closep(&format_->pb);
        if (result < 0) throw PlatformError(avErrorText(result));
        trailer = std::chrono::steady_clock::now() - trailerBegan;
    });
    closeFile();
    capLog("writer: " + path_ + " finished in " + millis(std::chrono::steady_clock::now() - began) +
           " (index and close " + millis(trailer) + ")");
    if (finished) {
        state_.with([](State& state) {
            if (state.status == WriterStatus::writing) state.status = WriterStatus::completed;
        });
    }
}

void FFmpegAssetWriter::closeFile() {
    lastImage_.reset();
    videoTrack_.reset();
    audioTrack_.reset();
    videoEncoder_.reset();
    audioEncoder_.reset();
    format_.reset();
}

bool FFmpegAssetWriter::isWriting() {
    return state_.with([](State& state) { return state.status == WriterStatus::writing; });
}

void FFmpegAssetWriter::fail(const std::string& text) {
    // Only the encoding thread fails a writing writer, so the status cannot
    // change between this look and the one below. The handler hears of the
    // failure before any caller can see it in the status.
    if (!isWriting()) return;
    if (failureHandler_) failureHandler_(text);
    state_.with([&](State& state) {
        if (state.status != WriterStatus::writing) return;
        state.status = WriterStatus::failed;
        state.error = text;
    });
}

void FFmpegAssetWriter::onFailure(std::function<void(const std::string& description)> handler) {
    failureHandler_ = std::move(handler);
}

void FFmpegAssetWriter::useClock(std::function<double()> clock) { clock_ = std::move(clock); }

// Runs one step of writing; a failure fails the writer with the step's
// context and frees the encoders, leaving what was written in the file.
bool FFmpegAssetWriter::attempt(const std::string& context, const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& failure) {
        fail(context + ": " + failure.what());
        closeFile();
        return false;
    }
}

}  // namespace quill
