/*
 * Provides capture devices for tests. The provider hands out devices the test registers, and
 * opening one creates a shared control object. The returned session forwards to that control, and
 * the test fetches it by device ID. The control keeps running state, counters and a clock offset
 * under one mutex. Samples the test pushes are posted to the session's serial queue and reach the
 * callbacks only while the session still runs. Destroying the session closes the control: pushes,
 * errors and drains then do nothing, while the test's shared pointer keeps it readable.
 */
#include "support/ScriptedCaptureDevices.h"

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "base/HelperError.h"
#include "platform/SerialQueue.h"

namespace quill::test {
namespace {

// What the device recorder holds: forwards to the test's control.
class ScriptedSession : public CaptureSession {
public:
    explicit ScriptedSession(std::shared_ptr<ScriptedSessionControl> control) : control_(std::move(control)) {}
    // Closing on destruction drops the queue pointer, so the control stops using the queue once
    // the session object is gone.
    ~ScriptedSession() override { control_->close(); }
    void startRunning() override { control_->start(); }
    bool isRunning() override { return control_->running(); }
    void stopRunning() override { control_->stop(); }
    std::optional<double> toHostTime(double pts) override { return control_->toHostTime(pts); }

private:
    std::shared_ptr<ScriptedSessionControl> control_;
};

}  // namespace

ScriptedSessionControl::ScriptedSessionControl(CaptureDevice device, MediaType type, CaptureRequest request,
                                               SerialQueue& queue, CaptureCallbacks callbacks)
    : device_(std::move(device)), type_(type), request_(request), queue_(&queue), callbacks_(std::move(callbacks)) {}

template <typename Sample>
bool ScriptedSessionControl::deliver(const Sample& sample) {
    // The running check and the posting both happen under lock_, so stop or close cannot slip
    // between them. The closure's shared pointer keeps the control alive until the queued task
    // runs.
    std::lock_guard<std::mutex> guard(lock_);
    if (!running_ || !queue_) return false;
    // Like a real session, nothing is handed over once it has stopped.
    queue_->async([self = shared_from_this(), sample] {
        if (!self->running()) return;
        // The sample type picks the callback at compile time, so one template serves both push
        // overloads.
        if constexpr (std::is_same_v<Sample, AudioSample>) {
            if (self->callbacks_.audio) self->callbacks_.audio(sample);
        } else {
            if (self->callbacks_.video) self->callbacks_.video(sample);
        }
    });
    return true;
}

bool ScriptedSessionControl::push(const AudioSample& sample) { return deliver(sample); }
bool ScriptedSessionControl::push(const VideoFrame& frame) { return deliver(frame); }

void ScriptedSessionControl::raiseRuntimeError(const std::string& description) {
    // The callback is copied under the lock and called after releasing it, so a callback that
    // calls back into the control does not deadlock on the non-recursive lock_.
    std::function<void(const std::string&)> report;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A closed control reports nothing.
        if (!queue_) return;
        report = callbacks_.runtimeError;
    }
    if (report) report(description);
}

void ScriptedSessionControl::drain() {
    SerialQueue* queue;
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue = queue_;
    }
    // The pointer is copied under the lock and drained outside it, because queued tasks take lock_
    // through running() and would otherwise wait on the drainer.
    if (queue) queue->drain();
}

bool ScriptedSessionControl::waitUntilRunning(double timeoutSeconds) {
    std::unique_lock<std::mutex> guard(lock_);
    // Returns false if the time-out passes with the session still not running; an already running
    // session returns true at once.
    return changed_.wait_for(guard, std::chrono::duration<double>(timeoutSeconds), [&] { return running_; });
}

void ScriptedSessionControl::setClockOffset(std::optional<double> offset) {
    std::lock_guard<std::mutex> guard(lock_);
    clockOffset_ = offset;
}

bool ScriptedSessionControl::running() const {
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
}

bool ScriptedSessionControl::closed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_ == nullptr;
}

int ScriptedSessionControl::starts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return starts_;
}

int ScriptedSessionControl::stops() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stops_;
}

void ScriptedSessionControl::start() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++starts_;
        running_ = true;
    }
    // Notifying after unlocking wakes waitUntilRunning, which rechecks running_ under the lock.
    changed_.notify_all();
}

void ScriptedSessionControl::stop() {
    SerialQueue* queue;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++stops_;
        running_ = false;
        queue = queue_;
    }
    changed_.notify_all();
    // Deliveries already queued see the flag; none runs after this returns.
    if (queue) queue->drain();
}

// Unlike stop, close neither counts, notifies nor drains.
void ScriptedSessionControl::close() {
    std::lock_guard<std::mutex> guard(lock_);
    running_ = false;
    queue_ = nullptr;
}

std::optional<double> ScriptedSessionControl::toHostTime(double pts) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!clockOffset_) return std::nullopt;
    // With an offset of 2.5, a pts of 10.0 maps to 12.5 on the host clock.
    return pts + *clockOffset_;
}

void ScriptedCaptureDevices::add(MediaType type, CaptureDevice device) {
    std::lock_guard<std::mutex> guard(lock_);
    devices_[type].push_back(std::move(device));
}

void ScriptedCaptureDevices::setDefault(MediaType type, std::optional<CaptureDevice> device) {
    std::lock_guard<std::mutex> guard(lock_);
    defaults_[type] = std::move(device);
}

void ScriptedCaptureDevices::failOpen(const std::string& uniqueID, std::string description) {
    std::lock_guard<std::mutex> guard(lock_);
    // One description per unique ID; a later call for the same ID replaces it.
    failures_[uniqueID] = std::move(description);
}

std::shared_ptr<ScriptedSessionControl> ScriptedCaptureDevices::session(const std::string& uniqueID) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = sessions_.find(uniqueID);
    // Only the most recent session per device is kept, because openSession overwrites the map
    // entry.
    return found == sessions_.end() ? nullptr : found->second;
}

int ScriptedCaptureDevices::opens() const {
    std::lock_guard<std::mutex> guard(lock_);
    return opens_;
}

// Permission is always granted.
bool ScriptedCaptureDevices::mayCapture(MediaType) { return true; }

std::optional<CaptureDevice> ScriptedCaptureDevices::deviceWithUniqueID(const std::string& uniqueID, MediaType type) {
    std::lock_guard<std::mutex> guard(lock_);
    // Looks only among devices of the given type; operator[] creates an empty list for a type
    // never added.
    for (auto& device : devices_[type])
        if (device.uniqueID == uniqueID) return device;
    return std::nullopt;
}

std::vector<CaptureDevice> ScriptedCaptureDevices::discoverDevices(MediaType type) {
    std::lock_guard<std::mutex> guard(lock_);
    return devices_[type];
}

std::optional<CaptureDevice> ScriptedCaptureDevices::defaultDevice(MediaType type) {
    std::lock_guard<std::mutex> guard(lock_);
    // A type with no default set yields an empty optional.
    return defaults_[type];
}

std::unique_ptr<CaptureSession> ScriptedCaptureDevices::openSession(const CaptureDevice& device, MediaType type,
                                                                    const CaptureRequest& request, SerialQueue& queue,
                                                                    CaptureCallbacks callbacks) {
    std::lock_guard<std::mutex> guard(lock_);
    // Counted before the failure check, so a failed open still counts.
    ++opens_;
    auto failure = failures_.find(device.uniqueID);
    // The throw leaves sessions_ unchanged, so session() keeps returning any earlier control for
    // that device.
    if (failure != failures_.end()) throw PlatformError(failure->second);
    auto control = std::make_shared<ScriptedSessionControl>(device, type, request, queue, std::move(callbacks));
    sessions_[device.uniqueID] = control;
    return std::make_unique<ScriptedSession>(control);
}

AudioSample audioSample(double pts, int sampleRate, int channels, int frames) {
    AudioSample sample;
    sample.pts = pts;
    sample.sampleRate = sampleRate;
    sample.channels = channels;
    // A non-positive channel count is treated as one: 480 frames at 2 channels give 960 zero
    // floats, and at 0 channels give 480.
    sample.data.assign(size_t(frames) * size_t(channels > 0 ? channels : 1), 0.0f);
    return sample;
}

VideoFrame videoFrame(double pts, int width, int height) {
    VideoFrame frame;
    frame.pts = pts;
    auto image = std::make_shared<NV12Image>(width, height);
    // Every byte is 128, so luma and both chroma planes sit mid-range and the frame is a neutral
    // grey.
    std::fill(image->bytes.begin(), image->bytes.end(), uint8_t(128));
    frame.image = std::move(image);
    return frame;
}

}  // namespace quill::test
