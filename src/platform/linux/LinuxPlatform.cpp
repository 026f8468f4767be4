#include "platform/linux/LinuxPlatform.h"

#include <memory>

#include "platform/linux/CompositeStreamFactory.h"
#include "platform/linux/FFmpegWriterFactory.h"
#include "platform/linux/LinuxCaptureDevices.h"
#include "platform/linux/ShmScreenCaptureFactory.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11ContentProvider.h"
#include "platform/linux/X11DisplayServer.h"
#include "platform/linux/X11WindowSystem.h"
#include "platform/linux/XInputEventSource.h"

namespace quill {
namespace {

// Every provider is cheap to make: each connects to its server on first use.
struct LinuxProviders {
    bool routed = (installX11ErrorRouting(), true);  // before any provider talks to the X server
    std::unique_ptr<DisplayServer> displays = makeX11DisplayServer();
    std::unique_ptr<ContentProvider> content = makeX11ContentProvider();
    std::unique_ptr<ScreenStreamFactory> streams = makeCompositeStreamFactory();
    std::unique_ptr<ScreenCaptureFactory> screenCapture = makeShmScreenCaptureFactory();
    std::unique_ptr<AssetWriterFactory> writers = makeFFmpegWriterFactory();
    std::unique_ptr<CaptureDeviceProvider> devices = makeLinuxCaptureDevices();
    std::unique_ptr<InputEventSource> input = makeXInputEventSource();
    std::unique_ptr<WindowSystem> windows = makeX11WindowSystem();
    Platform platform{*displays, *content, *streams, *screenCapture, *writers, *devices, *input, *windows};
};

}  // namespace

Platform& linuxPlatform() {
    static LinuxProviders* providers = new LinuxProviders();  // lives for the whole process
    return providers->platform;
}

}  // namespace quill
