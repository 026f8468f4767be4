#include "x11/X11ContentProvider.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/HelperError.h"
#include "platform/SerialQueue.h"
#include "x11/X11Desktop.h"

namespace quill {
namespace {

// Answers the content query from a connection and thread of its own, so a
// slow X server never holds up the caller or the display server's queries.
class X11ContentProvider final : public ContentProvider {
public:
    void getShareableContent(Completion completion) override {
        queue().async([this, completion = std::move(completion)] {
            if (!desktop_.reachable()) {
                completion(std::nullopt, std::make_exception_ptr(PlatformError(
                                             "cannot open X display \"" + X11Desktop::displayName() + "\"")));
                return;
            }
            // Without Composite and RENDER nothing can be captured as a
            // stream; no content and no error sends the session to the
            // fallback capture path straight away.
            if (!desktop_.hasCompositeAndRender()) {
                completion(std::nullopt, nullptr);
                return;
            }
            completion(gather(), nullptr);
        });
    }

private:
    ShareableContent gather() {
        ShareableContent content;
        for (const X11Monitor& monitor : desktop_.monitors().value_or(std::vector<X11Monitor>{}))
            content.displays.push_back({monitor.id, monitor.bounds});

        std::vector<X11Client> clients = desktop_.clients().value_or(std::vector<X11Client>{});
        std::map<int32_t, size_t> applicationIndex;  // pid -> position in content.applications
        for (const X11Client& client : clients) {
            if (!client.viewable || !client.pid) continue;
            if (applicationIndex.count(*client.pid)) continue;
            RunningApplication running = applicationOf(*client.pid, clients);
            applicationIndex[*client.pid] = content.applications.size();
            content.applications.push_back(
                {*client.pid, client.className.value_or(""), running.bundleIdentifier.value_or("")});
        }
        for (const X11Client& client : clients) {
            if (!client.viewable || !client.frame) continue;
            ContentWindow window{client.xid, *client.frame, client.title, std::nullopt};
            if (client.pid) window.owningApplication = content.applications[applicationIndex.at(*client.pid)];
            content.windows.push_back(std::move(window));
        }
        return content;
    }

    // The queue and its thread are made on the first query.
    SerialQueue& queue() {
        std::call_once(started_, [this] { queue_ = std::make_unique<SerialQueue>("quill.content"); });
        return *queue_;
    }

    X11Desktop desktop_;  // used on the queue only
    std::once_flag started_;
    std::unique_ptr<SerialQueue> queue_;  // last: its thread ends before desktop_ goes
};

}  // namespace

std::unique_ptr<ContentProvider> makeX11ContentProvider() { return std::make_unique<X11ContentProvider>(); }

}  // namespace quill
