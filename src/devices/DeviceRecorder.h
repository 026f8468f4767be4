#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/AssetWriter.h"
#include "base/PauseClock.h"
#include "platform/PauseCut.h"
#include "platform/CaptureDevices.h"
#include "base/Geometry.h"
#include "base/SoundGaps.h"
#include "base/SoundLevel.h"
#include "platform/MediaSample.h"
#include "platform/SerialQueue.h"
#include "platform/WindowSystem.h"

namespace quill {

class Reporter;

class CameraBubble;

// Records the optional microphone into an M4A file and the optional camera
// into an MPEG-4 file, each through its own capture session, serial queue
// ("quill.mic", "quill.camera") and writer. Samples taken before the start
// time given to `begin` are dropped; each file is opened at its first kept
// sample, whose host time is kept for the session's time line. Device
// trouble never fails a recording: it becomes a "warning" line and the track
// is left out. While the camera records, the camera bubble floats on the
// captured display.
//
// The session task calls every public method; samples arrive on the two
// queues; the bubble works on the main thread. Make it with `make` so that
// main-thread work can hold it weakly.
class DeviceRecorder : public std::enable_shared_from_this<DeviceRecorder> {
public:
    using PixelSize = std::pair<int, int>;  // width, height

    // Never fails: devices that are named but cannot be set up are reported
    // as warnings and left out. `micId`/`cameraId` is a device's unique id or
    // its displayed name.
    DeviceRecorder(CaptureDeviceProvider& devices, AssetWriterFactory& writers, WindowSystem& windows,
                   Reporter& reporter, const PauseClock& pauses, std::optional<std::string> micId, std::optional<std::string> cameraId, std::string micPath,
                   std::string camPath);
    static std::shared_ptr<DeviceRecorder> make(CaptureDeviceProvider& devices, AssetWriterFactory& writers,
                                                WindowSystem& windows, Reporter& reporter,
                                                const PauseClock& pauses, std::optional<std::string> micId,
                                                std::optional<std::string> cameraId, std::string micPath,
                                                std::string camPath);
    // Stops the capture sessions first: no callback reaches a destroyed recorder.
    ~DeviceRecorder();
    DeviceRecorder(const DeviceRecorder&) = delete;
    DeviceRecorder& operator=(const DeviceRecorder&) = delete;

    bool hasMic() const { return micSession_ != nullptr; }
    bool hasCamera() const { return camSession_ != nullptr; }
    bool isEmpty() const { return !hasMic() && !hasCamera(); }

    // Where the microphone's peaks go as it is captured, before it is
    // encoded; set before warmUp.
    void meterMic(std::shared_ptr<PeakHold> meter) { micMeter_ = std::move(meter); }
    // Starts the capture sessions in the background; returns at once.
    void warmUp();
    // True once a camera frame has arrived (or without a camera); false when
    // `timeout` seconds pass first. Blocks the calling (worker) thread.
    bool waitForCamera(double timeout);
    // From now on samples at or after host time `at` are kept.
    void begin(double at);

    // Shows the camera bubble on the display (without a camera, or where this
    // process may show no windows: nothing). Returns at once.
    void showBubble(uint32_t displayID);
    // The bubble's centre in global display space; absent without a camera
    // or a window, or when the main thread does not answer within 1 s.
    std::optional<Point> bubbleCenter();

    // Hides the bubble, stops the sessions, finishes both files and reports
    // the tracks that got nothing. Blocks until done. The microphone first
    // catches up with host time `soundUntil` (the recording's stop; at most
    // kSoundCatchUpSeconds): sound reaches the recorder some milliseconds
    // after it was captured, and a stop right after the start would
    // otherwise leave the microphone's track out.
    void stop(double soundUntil = -std::numeric_limits<double>::infinity());

    // Read after stop(); on the recording's time line (host time with the
    // pauses before it taken out).
    std::optional<double> firstMicTime() const { return firstMicTime_; }
    std::optional<double> firstCamTime() const { return firstCamTime_; }
    std::optional<PixelSize> camSize() const { return camSize_; }

    // How long bubbleCenter waits for the main thread.
    static constexpr double kBubbleCenterTimeout = 1.0;
    // The longest a stop waits for the microphone to catch up: a running
    // one does within a graph cycle or two.
    static constexpr double kSoundCatchUpSeconds = 1.0;

private:
    // What `gate_` guards: shared between the session task, both queues and
    // the main thread, each access a single short read or write.
    struct Shared {
        double keepFrom = std::numeric_limits<double>::infinity();
        bool sawCameraFrameFlag = false;
        std::shared_ptr<CameraBubble> bubble;
    };
    class Gate {
    public:
        template <typename Access>
        auto with(Access access) {
            std::lock_guard<std::mutex> guard(lock_);
            return access(shared_);
        }
        // Like `with`, and wakes whoever waits in `waitFor`.
        template <typename Access>
        auto change(Access access) {
            std::lock_guard<std::mutex> guard(lock_);
            auto result = access(shared_);
            changed_.notify_all();
            return result;
        }
        // Whether `holds` became true within `seconds`.
        template <typename Test>
        bool waitFor(double seconds, Test holds) {
            std::unique_lock<std::mutex> guard(lock_);
            return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return holds(shared_); });
        }

    private:
        std::mutex lock_;
        std::condition_variable changed_;
        Shared shared_;
    };

    std::unique_ptr<CaptureSession> setUp(const std::string& id, MediaType type, SerialQueue& queue);
    std::optional<CaptureDevice> find(const std::string& text, MediaType type);
    void captureOutput(const AudioSample& sample);
    void captureOutput(const VideoFrame& frame);
    void handleMic(const AudioSample& sample);
    // Sound the file takes, its first frame at `recordingTime` on the recording's time line.
    void writeMic(const AudioSample& sound, double recordingTime);
    void handleCamera(const VideoFrame& frame);
    double sampleHostTime(CaptureSession& session, double pts) const;
    double keepFrom();
    bool sawCameraFrame();
    std::shared_ptr<CameraBubble> bubble();
    void revealBubble();
    void hideBubble();
    void waitForWarmUp();
    void stopSessions(bool onlyRunning);

    CaptureDeviceProvider& devices_;
    AssetWriterFactory& writers_;
    WindowSystem& windows_;
    Reporter& reporter_;
    const PauseClock& pauses_;
    const std::string micPath_;
    const std::string camPath_;

    // Declared before the sessions, which deliver onto them.
    std::unique_ptr<SerialQueue> audioQueue_;
    std::unique_ptr<SerialQueue> videoQueue_;
    Gate gate_;
    std::atomic<bool> stopping_{false};
    // Present exactly when the device was set up; fixed after construction.
    std::unique_ptr<CaptureSession> micSession_;
    std::unique_ptr<CaptureSession> camSession_;
    std::vector<std::thread> warmUps_;  // one "quill.dev.start" thread per session
    bool stopped_ = false;

    // On audioQueue_ until stop() has set `stopping_` there; then the stopping task's.
    std::unique_ptr<AssetWriter> micWriter_;
    AssetWriterInput* micInput_ = nullptr;
    bool micFailed_ = false;
    std::optional<std::string> micWriterError_;  // why the writer could not be made
    std::optional<double> firstMicTime_;
    SoundGaps micGaps_{"microphone"};
    std::shared_ptr<PeakHold> micMeter_;  // fixed before warmUp
    PausedSound pausedSound_{pauses_};

    // On videoQueue_ until stop() has set `stopping_` there; then the stopping task's.
    std::unique_ptr<AssetWriter> camWriter_;
    AssetWriterInput* camInput_ = nullptr;
    bool camFailed_ = false;
    std::optional<std::string> camWriterError_;
    std::optional<double> firstCamTime_;
    std::optional<PixelSize> camSize_;
};

}  // namespace quill
