#pragma once
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/CaptureDevices.h"

namespace quill::test {

// The test's handle on one opened capture session: it feeds samples to the
// session's queue (while the session runs, as a device would) and raises
// runtime errors.
class ScriptedSessionControl : public std::enable_shared_from_this<ScriptedSessionControl> {
public:
    ScriptedSessionControl(CaptureDevice device, MediaType type, CaptureRequest request, SerialQueue& queue,
                           CaptureCallbacks callbacks);

    // Hands a sample to the session's queue; false when the session is not
    // running (the sample is lost, as with a real device).
    bool push(const AudioSample& sample);
    bool push(const VideoFrame& frame);
    // Reports a runtime error on the calling thread.
    void raiseRuntimeError(const std::string& description);
    // Waits until everything pushed so far has been handled.
    void drain();
    bool waitUntilRunning(double timeoutSeconds);
    // Sample times are on a clock `offset` seconds behind the host clock;
    // absent (the default): no clock of its own.
    void setClockOffset(std::optional<double> offset);

    const CaptureDevice& device() const { return device_; }
    MediaType type() const { return type_; }
    const CaptureRequest& request() const { return request_; }
    bool running() const;
    bool closed() const;
    int starts() const;
    int stops() const;

    // Used by the session object.
    void start();
    void stop();
    void close();
    std::optional<double> toHostTime(double pts) const;

private:
    template <typename Sample>
    bool deliver(const Sample& sample);

    const CaptureDevice device_;
    const MediaType type_;
    const CaptureRequest request_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    SerialQueue* queue_;  // null once the session is gone
    CaptureCallbacks callbacks_;
    bool running_ = false;
    int starts_ = 0;
    int stops_ = 0;
    std::optional<double> clockOffset_;
};

// A device provider with the devices a test lists. Opening a device hands the
// session's control to the test through `session`.
class ScriptedCaptureDevices : public CaptureDeviceProvider {
public:
    void add(MediaType type, CaptureDevice device);
    void setDefault(MediaType type, std::optional<CaptureDevice> device);
    // Opening the device throws PlatformError(description).
    void failOpen(const std::string& uniqueID, std::string description);
    // The control of the last session opened on the device, or nullptr.
    std::shared_ptr<ScriptedSessionControl> session(const std::string& uniqueID) const;
    int opens() const;

    bool mayCapture(MediaType type) override;
    std::optional<CaptureDevice> deviceWithUniqueID(const std::string& uniqueID, MediaType type) override;
    std::vector<CaptureDevice> discoverDevices(MediaType type) override;
    std::optional<CaptureDevice> defaultDevice(MediaType type) override;
    std::unique_ptr<CaptureSession> openSession(const CaptureDevice& device, MediaType type,
                                                const CaptureRequest& request, SerialQueue& queue,
                                                CaptureCallbacks callbacks) override;

private:
    mutable std::mutex lock_;
    std::map<MediaType, std::vector<CaptureDevice>> devices_;
    std::map<MediaType, std::optional<CaptureDevice>> defaults_;
    std::map<std::string, std::string> failures_;
    std::map<std::string, std::shared_ptr<ScriptedSessionControl>> sessions_;
    int opens_ = 0;
};

// Samples for tests: a chunk of silence and a grey NV12 frame.
AudioSample audioSample(double pts, int sampleRate = 48000, int channels = 2, int frames = 480);
VideoFrame videoFrame(double pts, int width = 1280, int height = 720);

}  // namespace quill::test
