#include "screen/ScreenRecorder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/HelperError.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/Reporter.h"
#include "base/StopSignal.h"
#include "platform/PauseCut.h"
#include "screen/MediaTime.h"
#include "screen/ScreenVideoSettings.h"

namespace quill {
namespace {

constexpr double kSystemAudioSampleRate = 48000;
constexpr int kSystemAudioChannels = 2;
constexpr int64_t kSystemAudioBitRate = 192000;
// The longest a stop waits for the system sound to catch up with it: a
// running capture does within a graph cycle or two.
constexpr double kSoundCatchUpSeconds = 1.0;
// The end of the screen file is given to the writer at this time scale.
constexpr int32_t kEndTimeScale = 600;
// How long after a resume the picture that came while paused waits for the
// frames taken before the resume that are still on their way (a frame
// interval or two, more on a busy machine), so that only the newest is shown.
constexpr double kHeldPictureWait = 0.15;

AudioSettings systemAudioSettings() {
    AudioSettings settings;
    settings.sampleRate = kSystemAudioSampleRate;
    settings.channels = kSystemAudioChannels;
    settings.encoderBitRate = kSystemAudioBitRate;
    return settings;
}

}  // namespace

ScreenRecorder::ScreenRecorder(ScreenStreamFactory& streams, AssetWriterFactory& writers, StopSignal& stopSignal,
                               Reporter& reporter, const PauseClock& pauses,
                               ContentFilter filter, StreamConfiguration configuration, int fps,
                               std::string videoPath, std::optional<std::string> audioPath)
    : streams_(streams),
      pauses_(pauses),
      stopSignal_(stopSignal),
      reporter_(reporter),
      filter_(std::move(filter)),
      configuration_(std::move(configuration)),
      pixelWidth_(configuration_.width),
      pixelHeight_(configuration_.height),
      frameInterval_(1.0 / std::max(fps, 1)),
      frameLosses_(std::in_place, configuration_.width, configuration_.height, fps) {
    videoWriter_ = writers.makeWriter(videoPath, FileType::mpeg4);
    videoInput_ = videoWriter_->addVideoInput(screenVideoSettings(pixelWidth_, pixelHeight_, fps));
    if (!videoInput_) throw HelperError::writer("cannot add video input");

    if (!audioPath) return;
    audioWriter_ = writers.makeWriter(*audioPath, FileType::m4a);
    audioInput_ = audioWriter_->addAudioInput(systemAudioSettings());
    if (!audioInput_) throw HelperError::writer("cannot add system audio input");
}

ScreenRecorder::~ScreenRecorder() {
    // A capture that was started but never stopped ends here, so that no
    // frame arrives while the rest of the recorder goes away.
    if (stream_ && !captureStopped_) stream_->stopCapture();
    stream_.reset();
    videoQueue_.drain();
    audioQueue_.drain();
}

void ScreenRecorder::start() {
    auto stream = streams_.makeStream(filter_, configuration_, *this);
    stream->addStreamOutput(StreamOutputType::screen, videoQueue_);
    // Without an audio file the stream gets no audio output, whatever the
    // configuration asks for.
    if (audioWriter_) stream->addStreamOutput(StreamOutputType::audio, audioQueue_);
    stream_ = std::move(stream);
    stream_->startCapture();
}

void ScreenRecorder::streamDidOutputVideo(const VideoFrame& frame) {
    if (!frame.valid) return;
    // An idle frame says the picture stayed the same until its time: the
    // writer repeats the last picture at such times, on the recording's time
    // line like the pictures (a still screen while paused is nothing to
    // repeat). Only complete frames carry new pixels; blank, suspended,
    // started and stopped frames are dropped without a trace.
    if (frame.status == FrameStatus::idle && videoWriting_ && !pauses_.contains(frame.pts))
        videoInput_->appendStill(pauses_.recordingTime(frame.pts));
    if (frame.status != FrameStatus::complete) return;
    if (auto kept = pausedPictures_.take(frame, frame.pts)) writeFrame(*kept);
}

void ScreenRecorder::writeHeldPicture(double recordingTime) {
    if (auto held = pausedPictures_.release(recordingTime)) writeFrame(*held);
}

void ScreenRecorder::resumed(double at) {
    const double cut = pauses_.recordingTime(at);
    videoQueue_.async([this, cut] { releaseCut_ = cut; });
    videoQueue_.asyncAfter(kHeldPictureWait, [this] { releaseHeldPicture(); });
}

void ScreenRecorder::releaseHeldPicture() {
    if (!releaseCut_) return;
    writeHeldPicture(*std::exchange(releaseCut_, std::nullopt));
}

void ScreenRecorder::writeFrame(const VideoFrame& frame) {
    double pts = frame.pts;

    if (!firstVideoTime_) {
        if (!videoWriter_->startWriting()) {
            // The next complete frame tries again.
            failed_ = videoWriter_->error();
            stopSignal_.fire();
            return;
        }
        videoWriter_->startSession(pts);
        firstVideoTime_ = pts;
        videoWriting_ = true;
    }

    const bool ready = videoInput_->isReadyForMoreMediaData();
    if (auto line = frameLosses_.with([ready](DropNotice& losses) { return losses.count(!ready); })) capLog(*line);
    if (!ready) return;
    if (videoInput_->append(frame)) return;
    if (videoWriter_->status() != WriterStatus::failed || failed_) return;
    // The warning quotes the failure's description; stop reports its detail
    // under the writer error's own prefix, so the prefix is never doubled.
    failed_ = videoWriter_->error().value_or("video");
    const std::string description = videoWriter_->error().value_or(HelperError::writer("video").errorDescription());
    // A watch on the writers may have reported this failure and stopped the
    // recording already; it is told once.
    if (!stopSignal_.fired())
        reporter_.warning("Capture stopped: could not write video (" + description + ")");
    stopSignal_.fire();
}

bool ScreenRecorder::streamCanTakeVideo() {
    // Before the writer starts, the next frame starts it; once it failed or
    // finished, streamDidOutputVideo deals with what comes.
    if (!videoWriting_ || videoWriter_->status() != WriterStatus::writing) return true;
    return videoInput_->isReadyForMoreMediaData();
}

void ScreenRecorder::streamDidLoseFrames(int64_t dropped, int64_t missed) {
    auto line = frameLosses_.with([&](DropNotice& losses) {
        std::optional<std::string> said;
        for (int64_t frame = 0; frame < dropped; ++frame)
            if (auto first = losses.count(true)) said = first;
        if (auto first = losses.missed(missed)) said = first;
        return said;
    });
    if (line) capLog(*line);
}

void ScreenRecorder::streamDidOutputAudio(const AudioSample& sample) {
    if (!sample.valid) return;
    if (!audioWriter_ || !audioInput_) return;
    // The meter sees the sound as captured, paused or not; it only keeps a maximum.
    if (systemAudioMeter_) systemAudioMeter_->add(sample.data.data(), sample.data.size());
    for (const auto& piece : pausedSound_.take(sample, sample.pts)) writeSound(piece.sound);
}

void ScreenRecorder::writeSound(const AudioSample& sound) {
    const double pts = sound.pts;

    if (!firstAudioTime_) {
        // A writer that does not start costs only this sample; the next one tries again.
        if (!audioWriter_->startWriting()) return;
        audioWriter_->startSession(pts);
        firstAudioTime_ = pts;
    }

    // The sound file is a side track: a failed append is not looked at, but
    // sound that does not reach a writer that is still writing is said.
    const bool taken = audioInput_->isReadyForMoreMediaData() && audioInput_->append(sound);
    if (!taken && audioWriter_->status() != WriterStatus::writing) return;
    if (auto notice = soundGaps_.sample(pts, sound.frames(), sound.sampleRate, taken)) {
        capLog(notice->logLine);
        if (notice->warning) reporter_.warning(*notice->warning);
    }
}

int64_t ScreenRecorder::framesLost() {
    return frameLosses_.with([](DropNotice& losses) { return losses.lost(); });
}

void ScreenRecorder::streamDidWarn(const std::string& message) { reporter_.warning(message); }

void ScreenRecorder::streamDidStop(const std::string& errorDescription) {
    reporter_.warning("Capture stopped: " + errorDescription);
    stopSignal_.fire();
}

void ScreenRecorder::cutAt(double endTime) {
    videoWriter_->endSession(mediaTimeSeconds(pauses_.recordingTime(endTime), kEndTimeScale));
}

void ScreenRecorder::streamAudioDidStop(const std::string& errorDescription) {
    // The screen goes on; the sound file keeps what it got.
    reporter_.warning("Recording without system audio: " + errorDescription);
}

void ScreenRecorder::stop(double endTime) {
    const double began = hostNow();
    if (stream_) {
        if (audioWriter_ && !captureStopped_) stream_->catchUpSound(endTime, kSoundCatchUpSeconds);
        stream_->stopCapture();
        captureStopped_ = true;
    }
    // Every frame and sample delivered before the stop is handled first; a
    // recording stopped while paused before its first frame was written has
    // the picture that came meanwhile, at the stop.
    videoQueue_.drain();
    audioQueue_.drain();
    videoQueue_.sync([this, endTime] {
        releaseHeldPicture();
        if (!firstVideoTime_) writeHeldPicture(pauses_.recordingTime(endTime) - frameInterval_);
    });
    capLog("screen: capture stopped and its queues drained in " +
           std::to_string(std::lround((hostNow() - began) * 1000)) + " ms");
    if (auto summary = frameLosses_.with([](DropNotice& losses) {
            return losses.offered() > 0 ? std::optional(losses.summary()) : std::nullopt;
        }))
        capLog(*summary);

    if (failed_) throw HelperError::writer(*failed_);
    if (!firstVideoTime_) {
        videoWriter_->cancelWriting();
        throw HelperError::noFrames();
    }

    videoInput_->markAsFinished();
    videoWriter_->endSession(mediaTimeSeconds(pauses_.recordingTime(endTime), kEndTimeScale));
    finishWritingAndWait(*videoWriter_);
    if (videoWriter_->status() == WriterStatus::failed)
        throw HelperError::writer(videoWriter_->error().value_or("video"));

    if (audioWriter_ && audioInput_) {
        if (firstAudioTime_) {
            if (soundGaps_.pieces() > 0) capLog(soundGaps_.summary());
            audioInput_->markAsFinished();
            finishWritingAndWait(*audioWriter_);
        } else {
            audioWriter_->cancelWriting();
        }
    }
}

}  // namespace quill
