/*
 * Runs the microphone and camera captures, each through its own capture session delivering onto
 * its own serial queue. Callbacks there drop samples before the start time, cut out pauses, and
 * open each file's writer lazily at its first kept sample. The session task drives the lifecycle:
 * construction sets the sessions up, warmUp starts them on background threads, begin sets the
 * keep-from time, and stop hides the bubble, joins the starters, drains both queues, finishes the
 * files and reports silent tracks. The gate's mutex guards the start time, the first-camera-frame
 * flag and the bubble; `stopping_`, set on each queue, hands the writers over to the stopping
 * thread.
 */
#include "devices/DeviceRecorder.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "base/HelperError.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/Reporter.h"
#include "devices/CameraBubble.h"
#include "devices/CameraSettings.h"
#include "devices/HostSeconds.h"
#include "devices/MicrophoneSettings.h"
#include "base/ThreadName.h"
#include "platform/MainQueue.h"
#include "platform/PauseCut.h"

namespace quill {
namespace {

// Any type other than audio counts as the camera.
const char* labelOf(MediaType type) { return type == MediaType::audio ? "microphone" : "camera"; }

// A capture session that fails while it runs: reported, nothing else changes.
void reportRuntimeError(Reporter& reporter, const std::string& label, const std::string& description) {
    // An empty description is logged and warned as "unknown".
    std::string text = description.empty() ? "unknown" : description;
    capLog(label + ": session error: " + text);
    reporter.warning("Recording without microphone/camera: " + label + " error (" + text + ")");
}

// "(writer <status>, <error>)" of the stop diagnostics.
std::string writerState(AssetWriter* writer) {
    // Null when the file was never opened, as on the "no frames" and "no audio" paths of stop().
    if (!writer) return "(no writer)";
    auto error = writer->error();
    return std::string("(writer ") + writerStatusName(writer->status()) + ", " + (error ? *error : "-") + ")";
}

// A warning with the error that caused it, when there was one.
std::string withCause(const std::string& warning, const std::optional<std::string>& cause) {
    // For example, "camera sent no video" with cause "busy" becomes "camera sent no video (busy)".
    return cause ? warning + " (" + *cause + ")" : warning;
}

}  // namespace

std::shared_ptr<DeviceRecorder> DeviceRecorder::make(CaptureDeviceProvider& devices, AssetWriterFactory& writers,
                                                     WindowSystem& windows, Reporter& reporter,
                                                     const PauseClock& pauses, std::optional<std::string> micId,
                                                     std::optional<std::string> cameraId, std::string micPath,
                                                     std::string camPath) {
    // Always owned by a shared_ptr, so weak_from_this in showBubble has an owner to lock.
    return std::make_shared<DeviceRecorder>(devices, writers, windows, reporter, pauses, std::move(micId),
                                            std::move(cameraId),
                                            std::move(micPath), std::move(camPath));
}

DeviceRecorder::DeviceRecorder(CaptureDeviceProvider& devices, AssetWriterFactory& writers, WindowSystem& windows,
                               Reporter& reporter, const PauseClock& pauses, std::optional<std::string> micId,
                               std::optional<std::string> cameraId,
                               std::string micPath, std::string camPath)
    : devices_(devices),
      writers_(writers),
      windows_(windows),
      reporter_(reporter),
      pauses_(pauses),
      micPath_(std::move(micPath)),
      camPath_(std::move(camPath)),
      audioQueue_(std::make_unique<SerialQueue>("quill.mic")),
      videoQueue_(std::make_unique<SerialQueue>("quill.camera")) {
    // Only logged: setUp still runs for each named device either way.
    auto allowed = [&](MediaType type) { return devices_.mayCapture(type) ? "allowed" : "not allowed"; };
    capLog(std::string("devices: capture ") + allowed(MediaType::audio) + " for sound, " + allowed(MediaType::video) +
           " for video");
    // A null result leaves hasMic or hasCamera false for good, and the rest of the recorder treats
    // that device as absent.
    if (micId) micSession_ = setUp(*micId, MediaType::audio, *audioQueue_);
    if (cameraId) camSession_ = setUp(*cameraId, MediaType::video, *videoQueue_);
}

DeviceRecorder::~DeviceRecorder() {
    // Order matters: the bubble goes first unless stop() already hid it, then starter threads are
    // joined so no session starts after being stopped, then every present session is stopped,
    // running or not.
    if (!stopped_) hideBubble();
    waitForWarmUp();
    stopSessions(false);
    // Each sync waits for the callbacks already queued and sets the flag on that queue, so no
    // later callback touches the writers or this object.
    audioQueue_->sync([this] { stopping_ = true; });
    videoQueue_->sync([this] { stopping_ = true; });
}

std::unique_ptr<CaptureSession> DeviceRecorder::setUp(const std::string& id, MediaType type, SerialQueue& queue) {
    const std::string label = labelOf(type);
    // Any exception from lookup or opening becomes a warning and a null session, so a named device
    // never fails construction.
    try {
        auto device = find(id, type);
        // Neither the unique id nor any displayed name matched.
        if (!device) throw HelperError::sourceNotFound(label);
        capLog(label + ": " + device->localizedName);
        CaptureCallbacks callbacks;
        // The sessions are stopped before this recorder goes (see the destructor).
        if (type == MediaType::audio) callbacks.audio = [this](const AudioSample& sample) { captureOutput(sample); };
        else callbacks.video = [this](const VideoFrame& frame) { captureOutput(frame); };
        // Holds the reporter, not this; a runtime error only warns and leaves the session and
        // files as they are.
        callbacks.runtimeError = [label, &reporter = reporter_](const std::string& description) {
            reportRuntimeError(reporter, label, description);
        };
        auto session = devices_.openSession(*device, type, CaptureRequest{}, queue, std::move(callbacks));
        // A null session is thrown so the catch below reports it like any other setup failure.
        if (!session) throw HelperError::writer(label + " input");
        return session;
    } catch (const std::exception& e) {
        reporter_.warning("Recording without microphone/camera: " + label + " unavailable (" + describe(e) + ")");
        return nullptr;
    }
}

std::optional<CaptureDevice> DeviceRecorder::find(const std::string& text, MediaType type) {
    // The unique id is tried first; otherwise the first discovered device whose displayed name
    // equals the text wins, so among duplicate names the provider's order decides.
    if (auto device = devices_.deviceWithUniqueID(text, type)) return device;
    for (auto& device : devices_.discoverDevices(type))
        if (device.localizedName == text) return device;
    return std::nullopt;
}

void DeviceRecorder::warmUp() {
    // One thread per present session, so a slow camera start does not hold up the microphone.
    for (CaptureSession* session : {micSession_.get(), camSession_.get()}) {
        if (!session) continue;
        const std::string label = session == micSession_.get() ? "microphone" : "camera";
        // Starting may take a noticeable time; the recorder joins the thread
        // before it stops or destroys the session.
        warmUps_.emplace_back([session, label, &reporter = reporter_] {
            setThreadName("quill.dev.start");
            try {
                // A failed start is only reported; the session stays, and stop() stops only
                // sessions that report running.
                session->startRunning();
            } catch (const std::exception& e) {
                reportRuntimeError(reporter, label, describe(e));
            }
        });
    }
}

void DeviceRecorder::waitForWarmUp() {
    // Clearing lets a second call, from stop() and then the destructor, find nothing to join.
    for (auto& started : warmUps_) started.join();
    warmUps_.clear();
}

bool DeviceRecorder::waitForCamera(double timeout) {
    // Without a camera there is nothing to wait for; otherwise this waits until handleCamera's
    // change() sets the flag and wakes the gate.
    if (!hasCamera()) return true;
    return gate_.waitFor(timeout, [](const Shared& shared) { return shared.sawCameraFrameFlag; });
}

void DeviceRecorder::begin(double at) {
    // Until this runs keepFrom is +infinity, so every sample is dropped.
    gate_.with([at](Shared& shared) { shared.keepFrom = at; });
}

double DeviceRecorder::keepFrom() {
    return gate_.with([](Shared& shared) { return shared.keepFrom; });
}

bool DeviceRecorder::sawCameraFrame() {
    return gate_.with([](Shared& shared) { return shared.sawCameraFrameFlag; });
}

std::shared_ptr<CameraBubble> DeviceRecorder::bubble() {
    return gate_.with([](Shared& shared) { return shared.bubble; });
}

double DeviceRecorder::sampleHostTime(CaptureSession& session, double pts) const {
    // A session without a clock of its own stamps on the host clock.
    double converted = session.toHostTime(pts).value_or(pts);
    // hostSeconds receives the current host time along with both stamps.
    return hostSeconds(hostNow(), converted, pts);
}

void DeviceRecorder::captureOutput(const AudioSample& sample) {
    // Once stop() or the destructor has set this through a queue sync, nothing further reaches the
    // meter or the writers.
    if (stopping_ || !sample.valid) return;
    // The meter sees the sound as captured; it only keeps a maximum.
    if (micMeter_) micMeter_->add(sample.data.data(), sample.data.size());
    handleMic(sample);
}

void DeviceRecorder::captureOutput(const VideoFrame& frame) {
    if (stopping_ || !frame.valid) return;
    handleCamera(frame);
}

void DeviceRecorder::handleMic(const AudioSample& sample) {
    // Once the file could not be opened the microphone is dropped for good; a writer that fails
    // after opening still gets samples.
    if (!micWriter_ && micFailed_) return;
    const double t = sampleHostTime(*micSession_, sample.pts);
    // The start cut applies only before the file is opened; after that every sample goes to the
    // pause cutter.
    if (!micWriter_ && t < keepFrom()) return;
    // What the pauses leave of it, stamped on the recording's time line.
    for (const auto& piece : pausedSound_.take(sample, t)) writeMic(piece.sound, piece.recordingTime);
}

void DeviceRecorder::writeMic(const AudioSample& sound, double recordingTime) {
    // The file is opened at the first piece that survives both cuts, with that piece's rate and
    // channel count; every failure path sets micFailed_, so opening is never retried.
    if (!micWriter_) {
        if (micFailed_) return;
        // A piece with no rate or no channels cannot configure the encoder.
        if (sound.sampleRate <= 0 || sound.channels <= 0) {
            micFailed_ = true;
            return;
        }
        try {
            auto writer = writers_.makeWriter(micPath_, FileType::m4a);
            if (!writer) {
                micFailed_ = true;
                return;
            }
            capLog("microphone: first sample " + std::to_string(sound.sampleRate) + " Hz, " +
                   std::to_string(sound.channels) + " ch");
            AssetWriterInput* input = writer->addAudioInput(microphoneSettings(sound.sampleRate, sound.channels));
            if (!input) {
                micFailed_ = true;
                return;
            }
            if (!writer->startWriting()) {
                micFailed_ = true;
                reporter_.warning("Recording without microphone/camera: microphone format not supported");
                return;
            }
            // The writing session starts at this first piece's pts.
            writer->startSession(sound.pts);
            micWriter_ = std::move(writer);
            micInput_ = input;
            // Kept on the recording's time line, not the device's pts.
            firstMicTime_ = recordingTime;
        } catch (const std::exception& e) {
            micFailed_ = true;
            // Kept as the cause in stop()'s "microphone sent no audio" warning.
            micWriterError_ = describe(e);
            capLog("microphone: " + *micWriterError_);
            return;
        }
    }
    // append is tried only when the input is ready; otherwise the piece counts as not taken.
    const bool taken = micInput_->isReadyForMoreMediaData() && micInput_->append(sound);
    // A refused piece while the writer is no longer writing is not counted as a gap; stop() logs
    // writer failure on its own.
    if (!taken && micWriter_->status() != WriterStatus::writing) return;
    // A notice comes back only when the gap tracker has something to log, and carries a warning
    // only for some of them.
    if (auto notice = micGaps_.sample(sound.pts, sound.frames(), sound.sampleRate, taken)) {
        capLog(notice->logLine);
        if (notice->warning) reporter_.warning(*notice->warning);
    }
}

void DeviceRecorder::handleCamera(const VideoFrame& frame) {
    // Frames arrive only on the serial camera queue, so no other frame can run between this read
    // and the change; change() wakes waitForCamera.
    bool first = gate_.with([](Shared& shared) { return !shared.sawCameraFrameFlag; });
    if (first) gate_.change([](Shared& shared) { return !std::exchange(shared.sawCameraFrameFlag, true); });
    if (first) {
        capLog("camera: live");
        revealBubble();
    }
    // Every frame with a picture goes to the bubble, even one before the start time or during a
    // pause; the bubble drops frames while one is pending.
    if (frame.image)
        if (auto shown = bubble()) shown->presentFrame(frame);

    // After a failed open the camera file is abandoned, though the bubble above still gets frames.
    if (!camWriter_ && camFailed_) return;
    const double t = sampleHostTime(*camSession_, frame.pts);
    if (!camWriter_ && t < keepFrom()) return;
    // The camera sends pictures all the time: one taken while paused is dropped.
    const std::optional<VideoFrame> kept = keptFrame(frame, t, pauses_);
    if (!kept) return;
    if (!camWriter_) {
        // The file's size is taken from this frame's picture, so a first kept frame without one
        // ends the camera track.
        if (!frame.image) {
            camFailed_ = true;
            return;
        }
        try {
            auto writer = writers_.makeWriter(camPath_, FileType::mpeg4);
            if (!writer) {
                camFailed_ = true;
                return;
            }
            // The first kept frame fixes the file's width and height; later frames are appended as
            // they come.
            const int width = frame.width(), height = frame.height();
            AssetWriterInput* input = writer->addVideoInput(cameraSettings(width, height));
            if (!input) {
                camFailed_ = true;
                return;
            }
            if (!writer->startWriting()) {
                camFailed_ = true;
                reporter_.warning("Recording without microphone/camera: camera format not supported");
                return;
            }
            writer->startSession(kept->pts);
            camWriter_ = std::move(writer);
            camInput_ = input;
            camSize_ = PixelSize{width, height};
            // keptFrame may restamp the frame, so the host time moves by the same amount: t =
            // 10.0, frame.pts = 5.0 and kept pts = 3.5 give 8.5.
            firstCamTime_ = t + (kept->pts - frame.pts);
            capLog("camera: first frame " + std::to_string(width) + "x" + std::to_string(height));
        } catch (const std::exception& e) {
            camFailed_ = true;
            camWriterError_ = describe(e);
            capLog("camera: " + *camWriterError_);
            return;
        }
    }
    // A frame that comes while the input is not ready is dropped; unlike the microphone, no gaps
    // are counted.
    if (camInput_->isReadyForMoreMediaData()) camInput_->append(*kept);
}

void DeviceRecorder::showBubble(uint32_t displayID) {
    // The bubble checks again on the main thread; here it avoids making one at all.
    if (!hasCamera() || !windows_.windowsAllowed()) return;
    auto made = CameraBubble::make(windows_);
    // Claimed under the gate, so a second call keeps the first bubble and drops the one just made.
    bool fresh = gate_.with([&](Shared& shared) {
        if (shared.bubble) return false;
        shared.bubble = made;
        return true;
    });
    if (!fresh) return;  // one window per recorder
    // Held weakly: the question may come on the main thread after the recorder is gone, and then
    // answers false.
    std::weak_ptr<DeviceRecorder> weak = weak_from_this();
    made->show(displayID, [weak] {
        auto self = weak.lock();
        return self && self->sawCameraFrame();
    });
}

void DeviceRecorder::revealBubble() {
    // The bubble schedules the reveal on the main thread itself; a frame that
    // comes before the window exists is picked up by show's frame check.
    if (auto shown = bubble()) shown->reveal();
}

void DeviceRecorder::hideBubble() {
    // Taking the bubble under the gate means only one caller hides it.
    auto shown = gate_.with([](Shared& shared) { return std::exchange(shared.bubble, nullptr); });
    if (!shown) return;
    shown->hide();
    // The bubble's window belongs to the main thread: let the bubble go there,
    // after the hiding work queued just before.
    MainQueue::async([last = std::move(shown)]() mutable { last.reset(); });
}

std::optional<Point> DeviceRecorder::bubbleCenter() {
    if (!hasCamera()) return std::nullopt;
    auto shown = bubble();
    if (!shown) return std::nullopt;
    // From a thread other than the main one this blocks for up to kBubbleCenterTimeout.
    return shown->center(kBubbleCenterTimeout);
}

void DeviceRecorder::stopSessions(bool onlyRunning) {
    // With onlyRunning, sessions that never started or stopped on their own are skipped.
    for (CaptureSession* session : {micSession_.get(), camSession_.get()})
        if (session && (!onlyRunning || session->isRunning())) session->stopRunning();
}

void DeviceRecorder::stop(double soundUntil) {
    // A second call returns at once; the destructor then skips the bubble.
    if (stopped_) return;
    stopped_ = true;
    hideBubble();
    // A session still starting up is stopped only once its start has returned.
    waitForWarmUp();
    // Timed for the log line below.
    const double began = hostNow();
    // Only a running microphone can still deliver sound; it gets at most kSoundCatchUpSeconds to
    // reach soundUntil.
    if (micSession_ && micSession_->isRunning()) micSession_->catchUpTo(soundUntil, kSoundCatchUpSeconds);
    stopSessions(true);
    // After these, no callback touches a writer, and every queued one has run.
    audioQueue_->sync([this] { stopping_ = true; });
    videoQueue_->sync([this] { stopping_ = true; });
    // Milliseconds rounded to nearest: 0.0126 s is logged as 13 ms.
    capLog("devices: sessions stopped and their queues drained in " +
           std::to_string(std::lround((hostNow() - began) * 1000)) + " ms");

    // Writer and input exist only once the file was opened; this returns after the file is
    // finished.
    if (micInput_ && micWriter_) {
        // The gap summary is logged only when the tracker saw at least one piece.
        if (micGaps_.pieces() > 0) capLog(micGaps_.summary());
        micInput_->markAsFinished();
        finishWritingAndWait(*micWriter_);
    }
    if (camInput_ && camWriter_) {
        camInput_->markAsFinished();
        finishWritingAndWait(*camWriter_);
    }
    // A file that failed after it began did get samples: its failure is the
    // writer's to report (it stops the recording), not a silent device.
    if (hasCamera() && !camWriter_) {
        // No writer means the file was never opened: no frame survived the cuts, the first kept
        // frame lacked a picture, or opening failed, whose cause is attached when known.
        capLog("camera: no frames " + writerState(camWriter_.get()));
        reporter_.warning(withCause("camera sent no video", camWriterError_));
    } else if (camWriter_ && camWriter_->status() == WriterStatus::failed) {
        // A writer that failed after opening is only logged here.
        capLog("camera: writing failed " + writerState(camWriter_.get()));
    }
    if (hasMic() && !micWriter_) {
        capLog("microphone: no audio " + writerState(micWriter_.get()));
        reporter_.warning(withCause("microphone sent no audio", micWriterError_));
    } else if (micWriter_ && micWriter_->status() == WriterStatus::failed) {
        capLog("microphone: writing failed " + writerState(micWriter_.get()));
    }
}

}  // namespace quill
