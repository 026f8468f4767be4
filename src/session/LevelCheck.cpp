/*
 * Runs the chosen microphone and system audio captures only to feed peak meters, which LiveStatus
 * reports until the stop signal fires. A capture failure at run time is recorded and fires the
 * stop. After everything is torn down, run throws that failure in place of reporting the stopped
 * event.
 */
#include "session/LevelCheck.h"

#include "base/HelperError.h"
#include "base/Log.h"
#include "base/Reporter.h"
#include "base/SoundLevel.h"
#include "base/StopSignal.h"
#include "platform/SerialQueue.h"
#include "session/LiveStatus.h"

namespace quill {
namespace {

std::optional<CaptureDevice> findMicrophone(CaptureDeviceProvider& devices, const std::string& text) {
    // A unique ID is tried first. Otherwise the first device whose displayed name matches is used.
    if (auto device = devices.deviceWithUniqueID(text, MediaType::audio)) return device;
    for (auto& device : devices.discoverDevices(MediaType::audio))
        if (device.localizedName == text) return device;
    return std::nullopt;
}

}  // namespace

LevelCheck::LevelCheck(LevelsConfig config, SystemAudioSource* systemAudio, CaptureDeviceProvider& devices,
                       StopSignal& stopSignal, Reporter& reporter)
    : config_(std::move(config)),
      systemAudio_(systemAudio),
      devices_(devices),
      stopSignal_(stopSignal),
      reporter_(reporter) {}

void LevelCheck::failed(const std::string& description) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only the first failure is kept. Later ones are neither logged nor fire the stop again.
        if (failure_) return;
        failure_ = description;
    }
    capLog("levels: " + description);
    stopSignal_.fire();
}

void LevelCheck::run() {
    LiveStatus::Sources meters;
    // Declared before the captures that deliver onto it.
    SerialQueue micQueue("quill.mic");
    std::unique_ptr<CaptureSession> mic;
    if (config_.micId) {
        auto device = findMicrophone(devices_, *config_.micId);
        if (!device) throw HelperError::sourceNotFound("microphone " + *config_.micId);
        capLog("microphone: " + device->localizedName);
        meters.mic = std::make_shared<PeakHold>();
        CaptureCallbacks callbacks;
        callbacks.audio = [meter = meters.mic](const AudioSample& sample) {
            meter->add(sample.data.data(), sample.data.size());
        };
        callbacks.runtimeError = [this](const std::string& description) {
            failed("microphone error (" + (description.empty() ? std::string("unknown") : description) + ")");
        };
        mic = devices_.openSession(*device, MediaType::audio, CaptureRequest{}, micQueue, std::move(callbacks));
        if (!mic) throw HelperError::writer("microphone input");
        mic->startRunning();
    }
    std::unique_ptr<SystemAudioCapture> sound;
    if (config_.systemAudio) {
        if (!systemAudio_) throw PlatformError("system audio isn't available on this computer");
        meters.systemAudio = std::make_shared<PeakHold>();
        sound = systemAudio_->makeCapture(
            kSystemAudioRate, kSystemAudioChannels,
            [meter = meters.systemAudio](AudioSample sample) { meter->add(sample.data.data(), sample.data.size()); },
            [this](const std::string& reason) { failed("system audio stopped: " + reason); });
        // The microphone is already running at this point, so it is stopped before the throw.
        if (!sound->start()) {
            if (mic) mic->stopRunning();
            throw PlatformError("system audio isn't available on this computer right now");
        }
    }

    LiveStatus live(std::move(meters), LiveStatus::Options{.levels = true}, reporter_);
    live.start();
    // Blocks until a person stops the check or failed() fires the signal.
    stopSignal_.wait();
    live.stop();
    if (sound) sound->stop();
    if (mic) mic->stopRunning();
    // Lets any sample already queued for the microphone meter finish before the failure is read.
    micQueue.drain();
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Checked under the lock because the system audio callback may still have set it from its
        // own thread.
        if (failure_) throw PlatformError(*failure_);
    }
    reporter_.event("stopped");
}

}  // namespace quill
