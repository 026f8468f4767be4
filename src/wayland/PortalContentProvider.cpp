#include "wayland/PortalContentProvider.h"

#include <chrono>
#include <functional>

#include "base/HelperError.h"
#include "base/StopEvent.h"
#include "platform/SerialQueue.h"
#include "wayland/OutputId.h"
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

class PortalContentProvider final : public ContentProvider {
public:
    PortalContentProvider(ScreenCastGrants& grants, StreamCursor& cursor, std::function<bool()> fallbackOffered)
        : grants_(grants), cursor_(cursor), fallbackOffered_(std::move(fallbackOffered)) {}

    void getShareableContent(Completion completion) override { getShareableContent(ContentRequest{}, completion); }

    void getShareableContent(const ContentRequest& request, Completion completion) override {
        queue_.async([this, request, completion = std::move(completion)] {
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
                auto grant = screencast::castMonitor(request.restoreToken, kHandshakeBudget, waits);
                content = ShareableContent{};
                for (const WaylandOutput& output : readWaylandOutputs().value_or(std::vector<WaylandOutput>{}))
                    content->displays.push_back(
                        {outputIdForName(output.name),
                         Rect{double(output.x), double(output.y), double(output.width), double(output.height)}});
                content->restoreToken = grant->restoreToken();
                cursor_.granted(grant->cursorMetadata());
                grants_.put(std::move(grant));
            } catch (const PlatformError& error) {
                // A portal that is missing, failed or hangs leaves the
                // fallback path where the desktop has one; a person who
                // declined does not.
                if (fallbackOffered_ && fallbackOffered_()) {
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
