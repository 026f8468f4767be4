/*
 * Builds screen inputs that copy a compositor output through the wlroots screen-copy protocol.
 * Each probe and each session opens its own Wayland connection. makeSession checks that the
 * connection offers screen copy and shared memory, finds the output for the requested display and
 * checks the requested size and rate. It then fills a ScreencopyTarget and hands the connection to
 * the session it returns. A connection that cannot open makes a probe return false, and makes
 * makeSession throw a writer error.
 */
#include "wayland/ScreencopyCaptureFactory.h"

#include "base/HelperError.h"
#include "wayland/OutputId.h"
#include "wayland/ScreencopyCaptureSession.h"
#include "wayland/WaylandClient.h"

namespace quill {
namespace {

// Returns a copy of the first output whose name maps to displayID through outputIdForName, or
// nullopt when none does.
std::optional<WaylandOutput> outputWithId(const WaylandClient& client, uint32_t displayID) {
    for (const WaylandOutput& output : client.outputs())
        if (outputIdForName(output.name) == displayID) return output;
    return std::nullopt;
}

class ScreencopyCaptureFactory final : public ScreenCaptureFactory {
public:
    bool hasScreenInput(uint32_t displayID) override {
        try {
            // The connection lives only for this check and closes on return.
            WaylandClient client;
            return client.screencopy() && client.shm() && outputWithId(client, displayID);
        } catch (const PlatformError&) {
            return false;
        }
    }

    std::unique_ptr<ScreenCaptureSession> makeSession(const ScreenInputConfiguration& configuration, SerialQueue& queue,
                                                      std::function<void(const VideoFrame&)> deliver) override {
        auto cannotOpen = [](const std::string& why) { return HelperError::writer("cannot open the screen: " + why); };
        std::unique_ptr<WaylandClient> client;
        try {
            client = std::make_unique<WaylandClient>();
        } catch (const PlatformError& error) {
            throw cannotOpen(error.what());
        }
        if (!client->screencopy()) throw cannotOpen("the compositor offers no screen copy");
        if (!client->shm()) throw cannotOpen("the compositor offers no shared memory");
        auto output = outputWithId(*client, configuration.displayID);
        if (!output) throw cannotOpen("display " + std::to_string(configuration.displayID) + " is not active");
        // These checks come after the output lookup, so a missing display reports the display
        // error first.
        if (configuration.width <= 0 || configuration.height <= 0 || configuration.minFrameDurationTimescale <= 0)
            throw HelperError::writer("cannot add screen output");
        ScreencopyTarget target;
        target.outputName = output->name;
        target.logicalWidth = output->width;
        target.logicalHeight = output->height;
        target.crop = configuration.cropRect;
        target.width = configuration.width;
        target.height = configuration.height;
        // The timescale serves as frames per second; the session clamps it to at least 1.
        target.framesPerSecond = configuration.minFrameDurationTimescale;
        // The session takes ownership of the connection that found the output, so the output name
        // still refers to it.
        return std::make_unique<ScreencopyCaptureSession>(std::move(client), std::move(target), queue,
                                                          std::move(deliver));
    }
};

}  // namespace

std::unique_ptr<ScreenCaptureFactory> makeScreencopyCaptureFactory() {
    return std::make_unique<ScreencopyCaptureFactory>();
}

bool compositorOffersScreencopy() {
    try {
        WaylandClient client;
        return client.screencopy() && client.shm();
    } catch (const PlatformError&) {
        return false;
    }
}

}  // namespace quill
