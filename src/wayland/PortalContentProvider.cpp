#include "wayland/PortalContentProvider.h"

#include <chrono>

#include "platform/SerialQueue.h"
#include "wayland/OutputId.h"
#include "wayland/ScreenCastGrants.h"
#include "wayland/WaylandOutputs.h"

namespace quill {
namespace {

// The whole handshake must end before the session's 4-second content
// time-out, so that a portal that does not answer is reported as such
// instead of being taken for the fallback path, which a portal has not.
constexpr auto kHandshakeBudget = std::chrono::milliseconds(3500);

class PortalContentProvider final : public ContentProvider {
public:
    explicit PortalContentProvider(ScreenCastGrants& grants) : grants_(grants) {}

    void getShareableContent(Completion completion) override { getShareableContent(ContentRequest{}, completion); }

    void getShareableContent(const ContentRequest& request, Completion completion) override {
        auto deadline = std::chrono::steady_clock::now() + kHandshakeBudget;
        queue_.async([this, token = request.restoreToken, deadline, completion = std::move(completion)] {
            std::optional<ShareableContent> content;
            try {
                auto grant = screencast::castMonitor(token, deadline);
                content = ShareableContent{};
                for (const WaylandOutput& output : readWaylandOutputs().value_or(std::vector<WaylandOutput>{}))
                    content->displays.push_back(
                        {outputIdForName(output.name),
                         Rect{double(output.x), double(output.y), double(output.width), double(output.height)}});
                content->restoreToken = grant->restoreToken();
                grants_.put(std::move(grant));
            } catch (...) {
                completion(std::nullopt, std::current_exception());
                return;
            }
            completion(std::move(content), nullptr);
        });
    }

private:
    ScreenCastGrants& grants_;
    SerialQueue queue_{"quill.content"};
};

}  // namespace

std::unique_ptr<ContentProvider> makePortalContentProvider(ScreenCastGrants& grants) {
    return std::make_unique<PortalContentProvider>(grants);
}

}  // namespace quill
