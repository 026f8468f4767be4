#include "app/WaylandPlatform.h"

#include <memory>

#include "ffmpeg/FFmpegWriterFactory.h"
#include "app/LinuxCaptureDevices.h"
#include "evdev/EvdevInputEventSource.h"
#include "platform/SplitInputEventSource.h"
#include "pulse/PulseSystemAudio.h"
#include "wayland/NoFallbackCapture.h"
#include "wayland/PortalContentProvider.h"
#include "wayland/PortalStreamFactory.h"
#include "wayland/ScreenCastGrants.h"
#include "wayland/WaylandDisplayServer.h"
#include "wayland/WaylandInputEventSource.h"
#include "wayland/WaylandWindowSystem.h"

namespace quill {
namespace {

// What a Wayland session keeps from other clients.
constexpr DesktopLimits kWaylandLimits{.showsBubble = false, .excludesWindows = false};

struct WaylandProviders {
    ScreenCastGrants grants;
    std::unique_ptr<DisplayServer> displays = makeWaylandDisplayServer();
    std::unique_ptr<ContentProvider> content = makePortalContentProvider(grants);
    std::unique_ptr<SystemAudioSource> systemAudio = makePulseSystemAudioSource();
    std::unique_ptr<ScreenStreamFactory> streams = makePortalStreamFactory(grants, *displays, systemAudio.get());
    std::unique_ptr<ScreenCaptureFactory> screenCapture = makeNoFallbackCapture();
    std::unique_ptr<AssetWriterFactory> writers = makeFFmpegWriterFactory();
    std::unique_ptr<CaptureDeviceProvider> devices = makeLinuxCaptureDevices();
    // Buttons, keys and scrolls from the input devices where they can be read.
    std::unique_ptr<InputEventSource> pointer = makeWaylandInputEventSource();
    std::unique_ptr<InputEventSource> inputDevices = makeEvdevInputEventSource();
    SplitInputEventSource input{*pointer, *inputDevices};
    std::unique_ptr<WindowSystem> windows = makeWaylandWindowSystem();
    Platform platform{*displays, *content, *streams, *screenCapture, *writers, *devices, input, *windows,
                      kWaylandLimits};
};

}  // namespace

Platform& waylandPlatform() {
    static WaylandProviders* providers = new WaylandProviders();  // lives for the whole process
    return providers->platform;
}

}  // namespace quill
