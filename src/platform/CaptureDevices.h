#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MediaSample.h"

namespace quill {

class SerialQueue;

enum class MediaType { audio, video };

// A microphone or camera.
struct CaptureDevice {
    std::string uniqueID;
    std::string localizedName;
    bool operator==(const CaptureDevice&) const = default;
};

// What a session asks of its device.
struct CaptureRequest {
    // Camera: the preferred size (taken when the device offers it); frames
    // come in NV12 and late ones are dropped. Microphone: the device's own format.
    int preferredWidth = 1280;
    int preferredHeight = 720;
};

// Where a session's samples and failures go. Samples arrive on the queue
// given at opening; runtime errors on whatever thread notices them.
struct CaptureCallbacks {
    std::function<void(const AudioSample&)> audio;
    std::function<void(const VideoFrame&)> video;
    std::function<void(const std::string& description)> runtimeError;
};

// One device's capture session with its data output.
class CaptureSession {
public:
    virtual ~CaptureSession() = default;
    // May take a noticeable time; call it off the caller's thread.
    virtual void startRunning() = 0;
    virtual bool isRunning() = 0;
    // Blocks until stopped; no sample is delivered after it returns.
    virtual void stopRunning() = 0;
    // Before a stop at host time `hostTime`: keeps reading until what the
    // device captured up to then has come (at most `seconds`, and not at all
    // once the session failed), so that a stop right after the start still
    // gets the device's first data. A session whose data comes as it is
    // captured returns at once.
    virtual void catchUpTo(double /*hostTime*/, double /*seconds*/) {}
    // Converts a sample time from the session's clock to the host clock;
    // absent when the session has no clock of its own (times are host times).
    virtual std::optional<double> toHostTime(double pts) = 0;
};

class CaptureDeviceProvider {
public:
    virtual ~CaptureDeviceProvider() = default;
    // Whether this program may capture from devices of the type. Linux has no
    // per-program device permission: only each device's own access rights,
    // which show when it is opened.
    virtual bool mayCapture(MediaType type) = 0;
    virtual std::optional<CaptureDevice> deviceWithUniqueID(const std::string& uniqueID, MediaType type) = 0;
    // Devices in discovery order.
    virtual std::vector<CaptureDevice> discoverDevices(MediaType type) = 0;
    virtual std::optional<CaptureDevice> defaultDevice(MediaType type) = 0;
    // Opens the device. Throws PlatformError when the device input cannot be
    // made, HelperError::writer("<kind> input"/"<kind> output") when the
    // session cannot take its input or output.
    virtual std::unique_ptr<CaptureSession> openSession(const CaptureDevice& device, MediaType type,
                                                        const CaptureRequest& request, SerialQueue& queue,
                                                        CaptureCallbacks callbacks) = 0;
};

}  // namespace quill
