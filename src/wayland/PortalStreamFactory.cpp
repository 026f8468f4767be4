#include "wayland/PortalStreamFactory.h"

#include <cmath>

#include "base/HelperError.h"
#include "platform/DisplayServer.h"
#include "wayland/PortalStream.h"
#include "wayland/ScreenCastGrants.h"

namespace quill {
namespace {

class PortalStreamFactory final : public ScreenStreamFactory {
public:
    PortalStreamFactory(ScreenCastGrants& grants, DisplayServer& displays, SystemAudioSource* systemAudio,
                        StreamCursor& cursor)
        : grants_(grants), displays_(displays), systemAudio_(systemAudio), cursor_(cursor) {}

    std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                             StreamOutput& output) override {
        if (filter.kind != ContentFilter::Kind::display)
            throw PlatformError("a single window cannot be recorded on this desktop");
        auto grant = grants_.take();
        if (!grant) throw PlatformError("the screen-cast portal has not shared a screen");
        Rect bounds = displays_.displayBounds(filter.displayID);
        double scale = 1.0;
        if (auto mode = displays_.displayMode(filter.displayID); mode && mode->pointWidth > 0)
            scale = mode->pixelWidth / mode->pointWidth;
        CastTarget target;
        target.videoWidth = configuration.width;
        target.videoHeight = configuration.height;
        target.logicalWidth = bounds.width;
        target.logicalHeight = bounds.height;
        target.displayOrigin = Point{bounds.x, bounds.y};
        target.cursor = &cursor_;
        target.expectedPixelWidth = int(std::lround(bounds.width * scale));
        target.expectedPixelHeight = int(std::lround(bounds.height * scale));
        target.sourceRect = configuration.sourceRect;
        return std::make_unique<PortalStream>(std::move(grant), target, configuration, output, systemAudio_);
    }

private:
    ScreenCastGrants& grants_;
    DisplayServer& displays_;
    SystemAudioSource* systemAudio_;
    StreamCursor& cursor_;
};

}  // namespace

std::unique_ptr<ScreenStreamFactory> makePortalStreamFactory(ScreenCastGrants& grants, DisplayServer& displays,
                                                             SystemAudioSource* systemAudio, StreamCursor& cursor) {
    return std::make_unique<PortalStreamFactory>(grants, displays, systemAudio, cursor);
}

}  // namespace quill
