/*
 * Turns the portal session that the content query left in ScreenCastGrants into a PortalStream.
 * Each makeStream takes the grant out of the holder, so a second stream without a new query finds
 * none and throws. Window filters take their size from the portal's stream and the first picture.
 * Display filters plan the cast from DisplayServer's bounds and pixel scale, cropped to the
 * configuration's source rectangle. The grants, display server and cursor are held by reference,
 * and the cursor's address goes into every CastTarget.
 */
#include "wayland/PortalStreamFactory.h"

#include <cmath>

#include "base/HelperError.h"
#include "platform/DisplayServer.h"
#include "wayland/CastCrop.h"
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
        // The grant is taken before the filter's kind is checked, so window and display streams
        // both empty the holder.
        GrantedCast granted = grants_.take();
        if (!granted.grant) throw PlatformError("the screen-cast portal has not shared a screen");
        if (filter.kind == ContentFilter::Kind::window) return windowStream(std::move(granted), configuration, output);
        auto grant = std::move(granted.grant);
        Rect bounds = displays_.displayBounds(filter.displayID);
        double scale = 1.0;
        // Scale is pixels per point. A 3840-pixel mode over 1920 points gives 2.0. A missing mode
        // or a zero point width keeps 1.0.
        if (auto mode = displays_.displayMode(filter.displayID); mode && mode->pointWidth > 0)
            scale = mode->pixelWidth / mode->pointWidth;
        CastTarget target;
        target.videoWidth = configuration.width;
        target.videoHeight = configuration.height;
        target.logicalWidth = bounds.width;
        target.logicalHeight = bounds.height;
        target.displayOrigin = Point{bounds.x, bounds.y};
        target.cursor = &cursor_;
        // The size the compositor's picture should have: 1920×1080 points at scale 2.0 expect
        // 3840×2160 pixels, rounded to the nearest pixel.
        target.expectedPixelWidth = int(std::lround(bounds.width * scale));
        target.expectedPixelHeight = int(std::lround(bounds.height * scale));
        target.sourceRect = configuration.sourceRect;
        // The starting size is what castCropRect leaves of that expected full-display picture once
        // the configuration's source rectangle is applied.
        PixelRect start = castCropRect(castPicture(target.expectedPixelWidth, target.expectedPixelHeight, std::nullopt,
                                                   bounds.width, bounds.height, target.displayOrigin),
                                       target.sourceRect);
        target.startWidth = start.width;
        target.startHeight = start.height;
        // The grant's cast, if one was opened, goes along with it and is retargeted when capture
        // starts.
        return std::make_unique<PortalStream>(std::move(grant), std::move(granted.cast), target, configuration, output,
                                              systemAudio_);
    }

private:
    // The window the person chose (the only kind of window a portal casts):
    // its picture is the frame's VideoCrop region, its pointer positions are
    // points from its own top-left corner, and the video was planned for the
    // size its first picture had.
    std::unique_ptr<ScreenStream> windowStream(GrantedCast granted, const StreamConfiguration& configuration,
                                               StreamOutput& output) {
        const PortalStreamInfo& stream = granted.grant->stream();
        CastTarget target;
        target.videoWidth = configuration.width;
        target.videoHeight = configuration.height;
        target.framesPerSecond = configuration.minimumFrameIntervalTimescale;
        // A size the portal did not report becomes 0.
        target.logicalWidth = stream.width.value_or(0);
        target.logicalHeight = stream.height.value_or(0);
        target.cursor = &cursor_;
        target.sourceGoneReason = kWindowCastGone;
        // Without a first picture, startWidth and startHeight keep CastTarget's defaults.
        if (const auto& first = granted.firstPicture) {
            target.startWidth = first->width;
            target.startHeight = first->height;
        }
        return std::make_unique<PortalStream>(std::move(granted.grant), std::move(granted.cast), target, configuration,
                                              output, systemAudio_);
    }

    ScreenCastGrants& grants_;
    DisplayServer& displays_;
    SystemAudioSource* systemAudio_;
    StreamCursor& cursor_;
};

}  // namespace

// The systemAudio pointer may be null, meaning the streams carry no system audio.
std::unique_ptr<ScreenStreamFactory> makePortalStreamFactory(ScreenCastGrants& grants, DisplayServer& displays,
                                                             SystemAudioSource* systemAudio, StreamCursor& cursor) {
    return std::make_unique<PortalStreamFactory>(grants, displays, systemAudio, cursor);
}

}  // namespace quill
