/*
 * Serves capture devices on Linux: microphones through PulseAudio queries and cameras through
 * PipeWire queries. Each query has a two-second bound and runs again on every call. Sessions are
 * opened by the matching backend on the caller's serial queue, and camera sessions get the media
 * module's MJPEG decoder.
 */
#include "app/LinuxCaptureDevices.h"

#include "app/MediaModule.h"
#include "base/HelperError.h"
#include "pipewire/PipeWireCamera.h"
#include "pipewire/PipeWireCameraQuery.h"
#include "pulse/PulseMicrophone.h"
#include "pulse/PulseSourceQuery.h"

namespace quill {
namespace {

// A local server answers a listing within milliseconds; this bounds a hung one.
constexpr double kQueryTimeout = 2.0;

class LinuxCaptureDevices : public CaptureDeviceProvider {
public:
    // Every media type is reported as allowed; no permission is checked here.
    bool mayCapture(MediaType) override { return true; }

    // A linear search over a fresh listing, so each lookup queries the server again; an ID not
    // listed gives nullopt.
    std::optional<CaptureDevice> deviceWithUniqueID(const std::string& uniqueID, MediaType type) override {
        for (auto& device : discoverDevices(type))
            if (device.uniqueID == uniqueID) return device;
        return std::nullopt;
    }

    std::vector<CaptureDevice> discoverDevices(MediaType type) override {
        // Any type other than audio is treated as a camera query.
        if (type == MediaType::audio) return queryPulseMicrophones(kQueryTimeout).microphones;
        return queryPipeWireCameras(kQueryTimeout).cameras;
    }

    std::optional<CaptureDevice> defaultDevice(MediaType type) override {
        if (type == MediaType::audio) return queryPulseMicrophones(kQueryTimeout).defaultMicrophone;
        return queryPipeWireCameras(kQueryTimeout).defaultCamera;
    }

    std::unique_ptr<CaptureSession> openSession(const CaptureDevice& device, MediaType type,
                                                const CaptureRequest& request, SerialQueue& queue,
                                                CaptureCallbacks callbacks) override {
        if (type == MediaType::audio) return PulseMicrophone::open(device, queue, std::move(callbacks));
        // The decoder maker is passed rather than a decoder, so the media module is loaded only
        // when the camera calls it.
        return PipeWireCamera::open(device, request, queue, std::move(callbacks), mediaModuleMjpegDecoder());
    }
};

}  // namespace

std::unique_ptr<CaptureDeviceProvider> makeLinuxCaptureDevices() { return std::make_unique<LinuxCaptureDevices>(); }

}  // namespace quill
