#pragma once
#include <exception>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/AssetWriter.h"
#include "platform/SerialQueue.h"
#include "ffmpeg/FFmpegAudioEncoder.h"
#include "ffmpeg/FFmpegHandles.h"
#include "ffmpeg/FFmpegMuxTrack.h"
#include "ffmpeg/FFmpegVideoEncoder.h"
#include "ffmpeg/FFmpegWriterFactory.h"
#include "base/LockedValue.h"

namespace quill {

// A writer of one MPEG-4 (mp4 muxer) or M4A (ipod muxer) file with at most one
// video and one audio track. Callers only queue work and never wait for the
// encoder: samples are encoded and written on the writer's own serial queue
// "quill.encode.<file name>", and an input reports not ready while its share
// of that queue is full. Both inputs are fed in real time whatever the caller
// asks, because a capture source must never be held up.
class FFmpegAssetWriter final : public AssetWriter {
public:
    // Creates the file; throws PlatformError when it cannot.
    FFmpegAssetWriter(const std::string& path, FileType type, FFmpegWriterOptions options);
    // Runs what is queued, then closes the file. A writer that never started
    // removes its empty file; one that did not finish leaves what it wrote.
    ~FFmpegAssetWriter() override;
    FFmpegAssetWriter(const FFmpegAssetWriter&) = delete;
    FFmpegAssetWriter& operator=(const FFmpegAssetWriter&) = delete;

    AssetWriterInput* addVideoInput(const VideoSettings& settings) override;
    AssetWriterInput* addAudioInput(const AudioSettings& settings) override;
    bool startWriting() override;
    void startSession(double sourceTime) override;
    void endSession(double sourceTime) override;
    void finishWriting(std::function<void()> completion) override;
    void cancelWriting() override;
    void onFailure(std::function<void(const std::string& description)> handler) override;
    void useClock(std::function<double()> clock) override;
    WriterStatus status() override;
    std::optional<std::string> error() override;

private:
    enum class Kind { video, audio };
    class Input;

    // What the callers' threads and the encoding thread share.
    struct State {
        WriterStatus status = WriterStatus::unknown;
        std::optional<std::string> error;
        bool finishing = false;  // finishWriting was called: nothing more is taken
        bool videoFinished = false;
        bool audioFinished = false;
        int videoWaiting = 0;              // frames queued and not yet encoded
        size_t videoWaitingBytes = 0;      // their pictures' bytes
        int64_t audioWaitingMicros = 0;    // length of the audio queued and not yet encoded
    };

    bool ready(Kind kind);
    bool append(const VideoFrame& frame);
    bool append(const AudioSample& sample);
    void appendStill(double pts);
    void markFinished(Kind kind);

    // On the encoding thread.
    void open();
    // Opens the video encoder and warms it up. Throws.
    void prepareVideoEncoder();
    // `at`: now on the writer's clock.
    void encodeVideo(const std::shared_ptr<const NV12Image>& image, double pts, double at, bool repeat = false);
    void repeatStillPicture();
    // `lateBy`: how long after it was taken the picture was coded.
    void followEncoderLoad(double lateBy);
    double now() const;
    void encodeAudio(const AudioSample& sample);
    void finishFile();
    void closeFile();
    bool isWriting();
    void fail(const std::string& text);
    bool attempt(const std::string& context, const std::function<void()>& step);

    const std::string path_;
    const FileType type_;
    const FFmpegWriterOptions options_;
    // Set by the inputs' owner before writing starts; read by the encoding thread after.
    std::optional<VideoSettings> videoSettings_;
    std::optional<AudioSettings> audioSettings_;
    std::unique_ptr<Input> videoInput_;
    std::unique_ptr<Input> audioInput_;
    // Set before writing starts; called on the encoding thread.
    std::function<void(const std::string&)> failureHandler_;
    // Set before writing starts; read on the encoding thread. Empty: the options' clock.
    std::function<double()> clock_;
    LockedValue<State> state_;

    // Made at construction; from then on touched only on the encoding thread
    // (and by the destructor once that thread is idle).
    FormatContextPtr format_;
    std::unique_ptr<FFmpegVideoEncoder> videoEncoder_;
    std::exception_ptr videoEncoderFailure_;  // why the encoder could not be prepared before writing started
    std::unique_ptr<FFmpegAudioEncoder> audioEncoder_;
    std::unique_ptr<FFmpegMuxTrack> videoTrack_;
    std::unique_ptr<FFmpegMuxTrack> audioTrack_;
    std::optional<double> sessionStart_;
    std::optional<double> sessionEnd_;
    int64_t lastVideoTicks_ = -1;
    std::shared_ptr<const NV12Image> lastImage_;  // the picture last encoded, for repeating it
    double lastVideoTime_ = 0;                    // its time, on the frames' clock
    double lastVideoEncodedAt_ = 0;               // when it was encoded, on the writer's clock (now())
    bool framesOnOwnClock_ = false;               // the frames' clock is not the writer's
    bool lastWasRepeat_ = false;
    int repeatsOfLast_ = 0;                       // how often the last picture was repeated
    bool stillTold_ = false;                      // the input says when the picture was still
    int behindPictures_ = 0;                      // pictures in a row that found others waiting
    double audioPlaced_ = 0;  // seconds of audio on the track
    bool audioStarted_ = false;

    SerialQueue queue_;  // declared last: its thread ends before anything it uses goes
};

}  // namespace quill
