#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/DropNotice.h"
#include "base/LockedValue.h"
#include "base/PauseClock.h"
#include "base/SoundGaps.h"
#include "platform/AssetWriter.h"
#include "platform/PauseCut.h"
#include "platform/ScreenStream.h"
#include "platform/SerialQueue.h"
#include "screen/ScreenCapturing.h"

namespace quill {

class Reporter;
class StopSignal;

// Records the screen through a screen stream into an H.264 MPEG-4 file and,
// when given an audio file, the computer's own sound from the same stream into
// an AAC file.
//
// Frames are handled one at a time on "quill.screen.video", sound on
// "quill.screen.audio"; each queue alone writes its own fields during capture.
// `stop` reads them only after capture has stopped and both queues have been
// drained, so no lock is needed.
class ScreenRecorder : public ScreenCapturing, public StreamOutput {
public:
    // Creates the queues and the writers; starts nothing. Throws the writer
    // factory's error unchanged, or HelperError::writer when a writer refuses
    // its input.
    ScreenRecorder(ScreenStreamFactory& streams, AssetWriterFactory& writers, StopSignal& stopSignal,
                   Reporter& reporter, const PauseClock& pauses,
                   ContentFilter filter, StreamConfiguration configuration, int fps, std::string videoPath,
                   std::optional<std::string> audioPath);
    ~ScreenRecorder() override;
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    std::optional<double> firstVideoTime() const override { return firstVideoTime_; }
    std::optional<double> firstAudioTime() const override { return firstAudioTime_; }
    void start() override;
    void cutAt(double endTime) override;
    void resumed(double at) override;
    void stop(double endTime) override;
    int64_t framesLost() override;
    void meterSystemAudio(std::shared_ptr<PeakHold> meter) override { systemAudioMeter_ = std::move(meter); }

    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }

    // Stream callbacks: video on the video queue, audio on the audio queue,
    // the stop notice on a thread of the stream's own.
    void streamDidOutputVideo(const VideoFrame& frame) override;
    void streamDidOutputAudio(const AudioSample& sample) override;
    void streamDidStop(const std::string& errorDescription) override;
    void streamAudioDidStop(const std::string& errorDescription) override;
    void streamDidWarn(const std::string& message) override;
    // Any thread: whether the video writer would take a frame now.
    bool streamCanTakeVideo() override;
    void streamDidLoseFrames(int64_t dropped, int64_t missed) override;

private:
    // A complete frame the file takes, stamped on the recording's time line.
    void writeFrame(const VideoFrame& frame);
    // On audioQueue_: sound the file takes, stamped on the recording's time line.
    void writeSound(const AudioSample& sound);
    // On videoQueue_: writes the picture held while paused, at this place on
    // the recording's time line.
    void writeHeldPicture(double recordingTime);
    // On videoQueue_: the held picture at the last resume's cut, once.
    void releaseHeldPicture();

    ScreenStreamFactory& streams_;
    const PauseClock& pauses_;
    StopSignal& stopSignal_;
    Reporter& reporter_;
    ContentFilter filter_;
    StreamConfiguration configuration_;
    int pixelWidth_;
    int pixelHeight_;
    double frameInterval_;  // seconds

    // The writers outlive the queues: the last queued work may still use them.
    std::unique_ptr<AssetWriter> videoWriter_;
    AssetWriterInput* videoInput_ = nullptr;  // owned by videoWriter_
    std::unique_ptr<AssetWriter> audioWriter_;
    AssetWriterInput* audioInput_ = nullptr;  // owned by audioWriter_

    // Written on videoQueue_ during capture.
    std::optional<double> firstVideoTime_;
    PausedPictures pausedPictures_{pauses_};
    std::optional<double> releaseCut_;  // the last resume's cut, until its held picture is released
    // Set on videoQueue_ once the video writer writes; read on any thread.
    std::atomic<bool> videoWriting_{false};
    // Every frame the screen owed: the ones the stream lost (on its own
    // thread) and the complete frames the encoder was too far behind to take
    // (on videoQueue_).
    LockedValue<DropNotice> frameLosses_;
    std::optional<std::string> failed_;  // description of the writing failure
    // Written on audioQueue_ during capture.
    std::optional<double> firstAudioTime_;
    SoundGaps soundGaps_{"system"};
    std::shared_ptr<PeakHold> systemAudioMeter_;  // fixed before start
    PausedSound pausedSound_{pauses_};

    SerialQueue videoQueue_{"quill.screen.video"};
    SerialQueue audioQueue_{"quill.screen.audio"};

    // Declared last so it goes first, while the queues and writers still exist.
    std::unique_ptr<ScreenStream> stream_;
    bool captureStopped_ = false;
};

}  // namespace quill
