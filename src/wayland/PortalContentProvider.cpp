#include "wayland/PortalContentProvider.h"

#include <chrono>
#include <functional>

#include "base/HelperError.h"
#include "base/StopEvent.h"
#include "platform/SerialQueue.h"
#include "wayland/OutputId.h"
#include "wayland/PipeWireCast.h"
#include "wayland/ScreenCastGrants.h"
#include "wayland/StreamCursor.h"
#include "wayland/WaylandOutputs.h"

namespace quill {
namespace {

// The steps of the handshake that no person holds up must end before the
// session's 4-second content time-out, so that a portal that does not answer
// is reported as such instead of being taken for the fallback path, which a
// portal has not. The person's time in the dialog comes on top (the session
// hears of it and waits).
constexpr auto kHandshakeBudget = std::chrono::milliseconds(3500);
// How long the first picture of a chosen window may take once its cast is
// connected (GNOME sends one at once).
constexpr double kPictureWait = 1.5;

class PortalContentProvider final : public ContentProvider {
public:
    PortalContentProvider(ScreenCastGrants& grants, StreamCursor& cursor, std::function<bool()> fallbackOffered)
        : grants_(grants), cursor_(cursor), fallbackOffered_(std::move(fallbackOffered)) {}

    void getShareableContent(Completion completion) override { getShareableContent(ContentRequest{}, completion); }

    void getShareableContent(const ContentRequest& request, Completion completion) override {
        queue_.async([this, request, completion = std::move(completion)] {
            const bool window = request.chooseWindow;
            std::optional<ShareableContent> content;
            try {
                screencast::LongWaits waits;
                if (request.waitingLonger) {
                    waits.choosing = [&request](double seconds) { request.waitingLonger(ContentWait::choice, seconds); };
                    waits.backendRestarting = [&request](double seconds) {
                        request.waitingLonger(ContentWait::portalRestart, seconds);
                    };
                }
                if (request.endChoice) waits.endChoiceFd = request.endChoice->descriptor();
                GrantedCast granted;
                granted.grant = window ? screencast::castWindow(request.restoreToken, kHandshakeBudget, waits)
                                       : screencast::castMonitor(request.restoreToken, kHandshakeBudget, waits);
                content = ShareableContent{};
                if (window) content->chosenWindow = openWindowCast(granted, request.framesPerSecond);
                for (const WaylandOutput& output : readWaylandOutputs().value_or(std::vector<WaylandOutput>{}))
                    content->displays.push_back(
                        {outputIdForName(output.name),
                         Rect{double(output.x), double(output.y), double(output.width), double(output.height)}});
                content->restoreToken = granted.grant->restoreToken();
                cursor_.granted(granted.grant->cursorMetadata());
                grants_.put(std::move(granted));
            } catch (const PlatformError& error) {
                // A portal that is missing, failed or hangs leaves the
                // fallback path where the desktop has one; a person who
                // declined does not, nor a window to be chosen (the
                // fallback copies whole outputs).
                if (!window && fallbackOffered_ && fallbackOffered_()) {
                    completion(std::nullopt, std::make_exception_ptr(NoStreamOffered(
                                                 std::string("the screen-cast portal is not usable (") + error.what() +
                                                 "); the compositor's screen copy (wlr-screencopy) takes over")));
                    return;
                }
                completion(std::nullopt, std::current_exception());
                return;
            } catch (...) {
                completion(std::nullopt, std::current_exception());
                return;
            }
            completion(std::move(content), nullptr);
        });
    }

private:
    // The window the person chose, as its cast's first picture shows it: the
    // portal tells neither its size nor its place (GNOME's window stream is
    // the size of the window's monitor, the window at its top-left corner).
    // The picture's pixels become points at the frame's scale (the frame
    // shows the monitor's logical size, which the portal reports). The cast
    // stays open for the stream: the portal's remote takes one connection.
    static ContentWindow openWindowCast(GrantedCast& granted, int framesPerSecond) {
        const PortalStreamInfo& stream = granted.grant->stream();
        CastTarget firstLook;  // no video yet
        firstLook.framesPerSecond = framesPerSecond;
        firstLook.logicalWidth = stream.width.value_or(0);
        firstLook.logicalHeight = stream.height.value_or(0);
        firstLook.sourceGoneReason = kWindowCastGone;
        auto cast = std::make_unique<PipeWireCast>(*granted.grant, firstLook);
        auto picture = cast->firstPicture(kPictureWait);
        if (!picture) throw PlatformError("the chosen window's cast sent no picture");
        granted.cast = std::move(cast);
        granted.firstPicture = picture->pixels;
        ContentWindow window;
        window.frame = Rect{0, 0, picture->pixels.width / picture->pixelsPerPointX,
                            picture->pixels.height / picture->pixelsPerPointY};
        return window;
    }

    ScreenCastGrants& grants_;
    StreamCursor& cursor_;
    std::function<bool()> fallbackOffered_;
    SerialQueue queue_{"quill.content"};
};

}  // namespace

std::unique_ptr<ContentProvider> makePortalContentProvider(ScreenCastGrants& grants, StreamCursor& cursor,
                                                          std::function<bool()> fallbackOffered) {
    return std::make_unique<PortalContentProvider>(grants, cursor, std::move(fallbackOffered));
}

}  // namespace quill
