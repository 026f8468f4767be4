/*
 * Builds the Linux service set once: X11 display, content, input and window services, PulseAudio
 * system sound, composite screen streams, shared-memory screen capture, media-module writers,
 * capture devices and POSIX file sync. They are bundled into a Platform of references. Members are
 * made in declaration order, so the X11 thread and error setup run before any provider exists.
 */
#include "app/LinuxPlatform.h"

#include <memory>

#include "x11/CompositeStreamFactory.h"
#include "app/LinuxCaptureDevices.h"
#include "app/MediaModule.h"
#include "app/PosixFileSync.h"
#include "pulse/PulseSystemAudio.h"
#include "x11/ShmScreenCaptureFactory.h"
#include "x11/X11Connection.h"
#include "x11/X11ContentProvider.h"
#include "x11/X11DisplayServer.h"
#include "x11/X11WindowSystem.h"
#include "x11/XInputEventSource.h"

namespace quill {
namespace {

// Every provider is cheap to make: each connects to its server on first use.
struct LinuxProviders {
    // Before any provider talks to the X server.
    bool threaded = (initX11Threads(), true);
    // The comma expression makes the call and stores true; the flag exists only to fix when the
    // call happens.
    bool routed = (installX11ErrorRouting(), true);
    std::unique_ptr<DisplayServer> displays = makeX11DisplayServer();
    std::unique_ptr<ContentProvider> content = makeX11ContentProvider();
    std::unique_ptr<SystemAudioSource> systemAudio = makePulseSystemAudioSource();
    // Streams get a raw pointer to systemAudio, which is why systemAudio is declared, and so made,
    // first.
    std::unique_ptr<ScreenStreamFactory> streams = makeCompositeStreamFactory(systemAudio.get());
    std::unique_ptr<ScreenCaptureFactory> screenCapture = makeShmScreenCaptureFactory();
    std::unique_ptr<AssetWriterFactory> writers = makeMediaModuleWriterFactory();
    std::unique_ptr<CaptureDeviceProvider> devices = makeLinuxCaptureDevices();
    std::unique_ptr<InputEventSource> input = makeXInputEventSource();
    std::unique_ptr<WindowSystem> windows = makeX11WindowSystem();
    std::unique_ptr<FileSync> files = makePosixFileSync();
    // Declared last because it holds references into every member above, which must already be
    // built.
    Platform platform{*displays, *content, *streams, *screenCapture, *writers, *devices, *input, *windows, *files};
};

}  // namespace

Platform& linuxPlatform() {
    // Never deleted, so the references in platform stay valid until the process exits; the static
    // is set up once even under concurrent first calls.
    static LinuxProviders* providers = new LinuxProviders();  // lives for the whole process
    return providers->platform;
}

}  // namespace quill
