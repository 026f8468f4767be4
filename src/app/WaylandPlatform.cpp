#include "app/WaylandPlatform.h"

#include <memory>

#include "app/LinuxCaptureDevices.h"
#include "app/MediaModule.h"
#include "app/PosixFileSync.h"
#include "evdev/EvdevInputEventSource.h"
#include "platform/SplitInputEventSource.h"
#include "pulse/PulseSystemAudio.h"
#include "wayland/PortalContentProvider.h"
#include "wayland/PortalStreamFactory.h"
#include "wayland/ScreenCastGrants.h"
#include "wayland/ScreencopyCaptureFactory.h"
#include "wayland/StreamCursor.h"
#include "wayland/WaylandDisplayServer.h"
#include "wayland/WaylandInputEventSource.h"
#include "wayland/WaylandWindowSystem.h"

namespace quill {
namespace {

// What a Wayland session keeps from other clients.
constexpr DesktopLimits kWaylandLimits{.showsBubble = false, .excludesWindows = false};

struct WaylandProviders {
    ScreenCastGrants grants;
    StreamCursor cursor;  // the pointer, where the cast carries it as metadata
    std::unique_ptr<DisplayServer> displays = makeWaylandDisplayServer();
    std::unique_ptr<ContentProvider> content = makePortalContentProvider(grants, cursor, compositorOffersScreencopy);
    std::unique_ptr<SystemAudioSource> systemAudio = makePulseSystemAudioSource();
    std::unique_ptr<ScreenStreamFactory> streams = makePortalStreamFactory(grants, *displays, systemAudio.get(), cursor);
    std::unique_ptr<ScreenCaptureFactory> screenCapture = makeScreencopyCaptureFactory();
    std::unique_ptr<AssetWriterFactory> writers = makeMediaModuleWriterFactory();
    std::unique_ptr<CaptureDeviceProvider> devices = makeLinuxCaptureDevices();
    // The pointer from the cast's cursor metadata where the portal offers it;
    // buttons, keys and scrolls from the input devices where they can be read.
    std::unique_ptr<InputEventSource> pointer = makeWaylandInputEventSource(cursor);
    std::unique_ptr<InputEventSource> inputDevices = makeEvdevInputEventSource();
    SplitInputEventSource input{*pointer, *inputDevices};
    std::unique_ptr<WindowSystem> windows = makeWaylandWindowSystem();
    std::unique_ptr<FileSync> files = makePosixFileSync();
    Platform platform{*displays, *content, *streams, *screenCapture, *writers, *devices, input, *windows, *files,
                      kWaylandLimits};
};

}  // namespace

Platform& waylandPlatform() {
    static WaylandProviders* providers = new WaylandProviders();  // lives for the whole process
    return providers->platform;
}

}  // namespace quill
