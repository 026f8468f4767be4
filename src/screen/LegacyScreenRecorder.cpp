#include "screen/LegacyScreenRecorder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "base/HelperError.h"
#include "base/Log.h"
#include "base/Reporter.h"
#include "base/StopSignal.h"
#include "screen/MediaTime.h"
#include "screen/ScreenVideoSettings.h"

namespace quill {
namespace {

// How long `start` waits for the capture session before it lets the
// recording go on while the session is still starting.
constexpr double kStartWaitSeconds = 2.0;
// The end of the screen file is given to the writer at this time scale.
constexpr int32_t kEndTimeScale = 600;

// The outcome of the capture session's start on the control queue, waited
// on with a deadline by `start`.
class StartSignal {
public:
    void signal(std::exception_ptr failure) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
            failure_ = failure;
        }
        changed_.notify_all();
    }
    // Absent when the start has not ended within `seconds` from now; else
    // its failure, null when it started.
    std::optional<std::exception_ptr> waitFor(double seconds) {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return done_; }))
            return std::nullopt;
        return failure_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    std::exception_ptr failure_;
};

}  // namespace

LegacyScreenRecorder::LegacyScreenRecorder(ScreenCaptureFactory& screenCapture, AssetWriterFactory& writers,
                                           StopSignal& stopSignal, Reporter& reporter, const PauseClock& pauses,
                                           uint32_t displayID,
                                           std::optional<Rect> crop, int fps, int width, int height,
                                           std::string videoPath)
    : stopSignal_(stopSignal), reporter_(reporter), pauses_(pauses), frameInterval_(1.0 / std::max(fps, 1)) {
    if (!screenCapture.hasScreenInput(displayID))
        throw HelperError::sourceNotFound("display " + std::to_string(displayID));

    ScreenInputConfiguration configuration;
    configuration.displayID = displayID;
    configuration.minFrameDurationTimescale = fps;
    configuration.cropRect = crop;
    configuration.width = width;
    configuration.height = height;

    writer_ = writers.makeWriter(videoPath, FileType::mpeg4);
    VideoSettings settings = screenVideoSettings(width, height, fps);
    settings.scalingResizeAspect = true;
    input_ = writer_->addVideoInput(settings);
    if (!input_) throw HelperError::writer("cannot add video input");

    session_ = screenCapture.makeSession(configuration, queue_,
                                         [this](const VideoFrame& frame) { handleFrame(frame); });
    session_->setStopHandler([this](const std::string& why) {
        reporter_.warning("Capture stopped: " + why);
        stopSignal_.fire();
    });
}

LegacyScreenRecorder::~LegacyScreenRecorder() {
    // A start may still be pending on the control queue: let it end, stop the
    // session if nobody did, and handle what was already delivered.
    if (session_) {
        control_.sync([this] {
            if (!sessionStopped_) session_->stopRunning();
        });
    }
    session_.reset();
    queue_.drain();
}

void LegacyScreenRecorder::start() {
    auto started = std::make_shared<StartSignal>();
    // Starting blocks until the session runs or gives up; the control queue
    // takes it, so that a start that takes long can go on in the background.
    control_.async([this, started] {
        try {
            session_->startRunning();
            started->signal(nullptr);
        } catch (...) {
            started->signal(std::current_exception());
        }
    });
    auto outcome = started->waitFor(kStartWaitSeconds);
    if (!outcome) {
        capLog("screen capture still starting after 2s; continuing");
        return;
    }
    if (*outcome) throw HelperError::writer("the screen capture didn't start: " + describe(*outcome));
    if (!session_->isRunning()) throw HelperError::writer("the screen capture didn't start");
}

void LegacyScreenRecorder::handleFrame(const VideoFrame& frame) {
    if (!frame.valid) return;
    if (failed_) return;
    if (auto kept = pausedPictures_.take(frame, frame.pts)) writeFrame(*kept);
}

void LegacyScreenRecorder::resumed(double at) {
    queue_.async([this, at] {
        if (failed_) return;
        if (auto held = pausedPictures_.release(pauses_.recordingTime(at))) writeFrame(*held);
    });
}

void LegacyScreenRecorder::writeFrame(const VideoFrame& frame) {
    double pts = frame.pts;

    if (!firstVideoTime_) {
        if (!writer_->startWriting()) {
            failed_ = writer_->error().value_or("video");
            stopSignal_.fire();
            return;
        }
        writer_->startSession(pts);
        firstVideoTime_ = pts;
        capLog("screen: first frame (fallback path)");
    }

    if (!input_->isReadyForMoreMediaData()) return;
    if (input_->append(frame)) return;
    if (writer_->status() != WriterStatus::failed) return;
    // The warning quotes the failure's description; stop reports its detail
    // under the writer error's own prefix, so the prefix is never doubled.
    failed_ = writer_->error().value_or("video");
    const std::string description = writer_->error().value_or(HelperError::writer("video").errorDescription());
    // A watch on the writers may have reported this failure and stopped the
    // recording already; it is told once.
    if (!stopSignal_.fired())
        reporter_.warning("Capture stopped: could not write video (" + description + ")");
    stopSignal_.fire();
}

void LegacyScreenRecorder::cutAt(double endTime) {
    writer_->endSession(mediaTimeSeconds(pauses_.recordingTime(endTime), kEndTimeScale));
}

void LegacyScreenRecorder::stop(double endTime) {
    // The control queue is serial, so this waits for a start still in progress.
    control_.sync([this] {
        session_->stopRunning();
        sessionStopped_ = true;
    });
    queue_.drain();
    // A recording stopped while paused before its first frame was written
    // has the picture that came meanwhile, one frame long.
    if (!firstVideoTime_ && !failed_)
        if (auto held = pausedPictures_.release(pauses_.recordingTime(endTime) - frameInterval_)) writeFrame(*held);

    if (failed_) throw HelperError::writer(*failed_);
    if (!firstVideoTime_) {
        writer_->cancelWriting();
        throw HelperError::noFrames();
    }

    input_->markAsFinished();
    writer_->endSession(mediaTimeSeconds(pauses_.recordingTime(endTime), kEndTimeScale));
    finishWritingAndWait(*writer_);
    if (writer_->status() == WriterStatus::failed) throw HelperError::writer(writer_->error().value_or("video"));
}

}  // namespace quill
