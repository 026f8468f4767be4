#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/AssetWriter.h"
#include "platform/PauseCut.h"
#include "base/Geometry.h"
#include "platform/ScreenCaptureSession.h"
#include "platform/SerialQueue.h"
#include "screen/ScreenCapturing.h"

namespace quill {

class Reporter;
class StopSignal;

// Records one display, or a rectangle of it, through a capture session's
// screen input into an H.264 MPEG-4 file; the path taken when the screen
// content query gave no answer. Records no sound.
//
// Frames are handled on "quill.screen.legacy"; the capture session is started
// and stopped on "quill.screen.legacy.control". `stop` reads the capture state
// only after the session has stopped and the frame queue has been drained.
class LegacyScreenRecorder : public ScreenCapturing {
public:
    // Builds everything, starts nothing. `crop` is relative to the display's
    // top-left corner, in points. Throws HelperError::sourceNotFound when the
    // display has no screen input, the writer factory's error unchanged,
    // HelperError::writer when the writer or the capture session refuses an
    // input or output.
    LegacyScreenRecorder(ScreenCaptureFactory& screenCapture, AssetWriterFactory& writers,
                         StopSignal& stopSignal, Reporter& reporter, const PauseClock& pauses, uint32_t displayID, std::optional<Rect> crop, int fps, int width,
                         int height, std::string videoPath);
    ~LegacyScreenRecorder() override;
    LegacyScreenRecorder(const LegacyScreenRecorder&) = delete;
    LegacyScreenRecorder& operator=(const LegacyScreenRecorder&) = delete;

    std::optional<double> firstVideoTime() const override { return firstVideoTime_; }
    // This path never records system audio.
    std::optional<double> firstAudioTime() const override { return std::nullopt; }
    // Returns once the capture session runs, or once it has been starting for
    // two seconds (it goes on starting in the background).
    void start() override;
    void cutAt(double endTime) override;
    void resumed(double at) override;
    void stop(double endTime) override;

private:
    void handleFrame(const VideoFrame& frame);
    // A frame the file takes, stamped on the recording's time line.
    void writeFrame(const VideoFrame& frame);

    StopSignal& stopSignal_;
    Reporter& reporter_;
    const PauseClock& pauses_;
    double frameInterval_;  // seconds

    // The writer outlives the queues: the last queued frame may still use it.
    std::unique_ptr<AssetWriter> writer_;
    AssetWriterInput* input_ = nullptr;  // owned by writer_

    // Written on queue_ during capture.
    std::optional<double> firstVideoTime_;
    std::optional<std::string> failed_;  // description of the first writing failure
    PausedPictures pausedPictures_{pauses_};

    SerialQueue queue_{"quill.screen.legacy"};
    SerialQueue control_{"quill.screen.legacy.control"};

    // Declared last so it goes first, while the queues and the writer exist.
    std::unique_ptr<ScreenCaptureSession> session_;
    bool sessionStopped_ = false;
};

}  // namespace quill
