/*
 * Implements DisplayServer over one X11Desktop. Each query asks the desktop afresh for its
 * monitors or clients and maps them to the platform's types. A nullopt from the desktop passes
 * through as nullopt, and a lookup by an unknown ID gives an empty Rect, false or nullopt.
 */
#include "platform/linux/X11DisplayServer.h"

#include <algorithm>

#include "platform/linux/X11Desktop.h"

namespace quill {
namespace {

// Displays from RandR monitors, windows from the window manager's client
// list, applications from /proc and the properties of their windows.
class X11DisplayServer final : public DisplayServer {
public:
    bool preflightScreenCapture() override { return desktop_.canReadScreen(); }

    std::optional<std::vector<uint32_t>> activeDisplayList() override {
        auto monitors = desktop_.monitors();
        if (!monitors) return std::nullopt;
        std::vector<uint32_t> ids;
        for (const X11Monitor& monitor : *monitors) ids.push_back(monitor.id);
        return ids;
    }

    uint32_t mainDisplay() override {
        auto monitors = desktop_.monitors();
        // 0 when the monitors cannot be read or there are none.
        if (!monitors || monitors->empty()) return 0;
        auto primary = std::find_if(monitors->begin(), monitors->end(), [](const X11Monitor& m) { return m.primary; });
        // Falls back to the first monitor when none is marked primary.
        return primary != monitors->end() ? primary->id : monitors->front().id;
    }

    Rect displayBounds(uint32_t displayID) override {
        // Each lookup reads the monitor list again; nothing is cached between calls.
        auto monitor = find(displayID);
        return monitor ? monitor->bounds : Rect{};
    }

    bool displayIsBuiltin(uint32_t displayID) override {
        auto monitor = find(displayID);
        return monitor && monitor->builtin;
    }

    std::optional<DisplayMode> displayMode(uint32_t displayID) override {
        auto monitor = find(displayID);
        if (!monitor) return std::nullopt;
        return monitor->mode;
    }

    std::optional<std::vector<WindowDescription>> onScreenWindows() override {
        // A nullopt client list means the clients could not be read, while an empty vector means
        // none are on screen.
        auto clients = desktop_.clients();
        if (!clients) return std::nullopt;
        std::vector<WindowDescription> windows;
        for (const X11Client& client : *clients) {
            // On screen only, and no desktop elements (the desktop window itself).
            if (!client.viewable || client.kind == X11WindowKind::desktop) continue;
            windows.push_back(describeClient(client));
        }
        return windows;
    }

    std::optional<WindowDescription> describeWindow(uint32_t windowID) override {
        auto client = desktop_.window(windowID);
        // Unknown IDs give nullopt; known windows get the same description as onScreenWindows,
        // without its viewable or kind filter.
        if (!client) return std::nullopt;
        return describeClient(*client);
    }

    std::optional<RunningApplication> runningApplication(int32_t pid) override {
        return desktop_.application(pid);
    }

private:
    // A linear search that returns a copy, so nothing refers into the temporary list.
    std::optional<X11Monitor> find(uint32_t displayID) {
        auto monitors = desktop_.monitors();
        if (!monitors) return std::nullopt;
        for (const X11Monitor& monitor : *monitors)
            if (monitor.id == displayID) return monitor;
        return std::nullopt;
    }

    X11Desktop desktop_;
};

}  // namespace

// Each call makes a new server with its own X11Desktop.
std::unique_ptr<DisplayServer> makeX11DisplayServer() { return std::make_unique<X11DisplayServer>(); }

}  // namespace quill
