/*
 * Builds MIT-SHM screen capture sessions behind the ScreenCaptureFactory interface. hasScreenInput
 * only asks whether the display ID names an active monitor. makeSession opens a connection and
 * checks, in this order, MIT-SHM support, the monitor, the cropped area and the output settings,
 * turning each failure into a writer HelperError. It then hands the open connection over to the
 * session it returns.
 */
#include "x11/ShmScreenCaptureFactory.h"

#include "base/HelperError.h"
#include "x11/CaptureArea.h"
#include "x11/ShmImage.h"
#include "x11/ShmScreenCaptureSession.h"
#include "x11/X11Connection.h"
#include "x11/X11Monitors.h"

namespace quill {
namespace {

class ShmScreenCaptureFactory final : public ScreenCaptureFactory {
public:
    // A new connection is opened for each query and closed on return; a PlatformError from opening
    // it counts as "no such input" and is not passed on.
    bool hasScreenInput(uint32_t displayID) override {
        try {
            X11Connection connection;
            return findMonitor(connection.display(), displayID).has_value();
        } catch (const PlatformError&) {
            return false;
        }
    }

    std::unique_ptr<ScreenCaptureSession> makeSession(const ScreenInputConfiguration& configuration, SerialQueue& queue,
                                                      std::function<void(const VideoFrame&)> deliver) override {
        // Every failure to open shares the "cannot open the screen: " prefix; the output-settings
        // check below has its own message.
        auto cannotOpen = [](const std::string& why) { return HelperError::writer("cannot open the screen: " + why); };
        std::unique_ptr<X11Connection> connection;
        try {
            connection = std::make_unique<X11Connection>();
        } catch (const PlatformError& error) {
            throw cannotOpen(error.what());
        }
        if (!hasShm(connection->display())) throw cannotOpen("the X server has no MIT-SHM extension");
        auto monitor = findMonitor(connection->display(), configuration.displayID);
        if (!monitor) throw cannotOpen("display " + std::to_string(configuration.displayID) + " is not active");
        PixelRect area = displayCaptureArea(monitor->bounds, configuration.cropRect);
        // An empty area means the crop and the monitor's bounds do not overlap.
        if (area.isEmpty()) throw cannotOpen("the crop rectangle is outside the display");
        // minFrameDurationTimescale becomes the session's frames per second, and the grab loop
        // divides 1.0 by it, so zero or less is refused here.
        if (configuration.width <= 0 || configuration.height <= 0 || configuration.minFrameDurationTimescale <= 0)
            throw HelperError::writer("cannot add screen output");
        // The connection moves into the session, which is its only user from now on.
        return std::make_unique<ShmScreenCaptureSession>(std::move(connection), configuration.displayID,
                                                         configuration.cropRect, area, configuration.width,
                                                         configuration.height, configuration.minFrameDurationTimescale,
                                                         queue, std::move(deliver));
    }
};

}  // namespace

std::unique_ptr<ScreenCaptureFactory> makeShmScreenCaptureFactory() {
    return std::make_unique<ShmScreenCaptureFactory>();
}

}  // namespace quill
