#include "x11/X11DisplayServer.h"

#include <algorithm>
#include <mutex>

#include "base/HostClock.h"
#include "x11/X11Desktop.h"
#include "x11/X11Connection.h"

namespace quill {
namespace {

// How long what was just read from the server answers the questions that
// follow it. A listing asks for the monitors once per display and for the
// application of each window's process right after reading the window list;
// answering those from what was just read saves one batch of X requests per
// call (20 windows of 20 processes: about 25 ms). Far shorter than anything a
// person does to the desktop.
constexpr double kRecentSeconds = 0.5;

// A value read from the server a moment ago.
template <typename T>
class Recent {
public:
    std::optional<T> get() {
        std::lock_guard<std::mutex> guard(lock_);
        if (!value_ || hostNow() - readAt_ > kRecentSeconds) return std::nullopt;
        return value_;
    }
    void put(T value) {
        std::lock_guard<std::mutex> guard(lock_);
        value_ = std::move(value);
        readAt_ = hostNow();
    }

private:
    std::mutex lock_;
    std::optional<T> value_;  // guarded by lock_
    double readAt_ = 0;       // guarded by lock_
};

// Displays from RandR monitors, windows from the window manager's client
// list, applications from /proc and the properties of their windows.
class X11DisplayServer final : public DisplayServer {
public:
    bool preflightScreenCapture() override { return desktop_.canReadScreen(); }

    // The display list is always read afresh; the questions about single
    // displays that follow it are answered from it.
    std::optional<std::vector<uint32_t>> activeDisplayList() override {
        auto monitors = freshMonitors();
        if (!monitors) return std::nullopt;
        std::vector<uint32_t> ids;
        for (const X11Monitor& monitor : *monitors) ids.push_back(monitor.id);
        return ids;
    }

    uint32_t mainDisplay() override {
        auto monitors = recentMonitors();
        if (!monitors || monitors->empty()) return 0;
        auto primary = std::find_if(monitors->begin(), monitors->end(), [](const X11Monitor& m) { return m.primary; });
        return primary != monitors->end() ? primary->id : monitors->front().id;
    }

    Rect displayBounds(uint32_t displayID) override {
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
        auto clients = desktop_.clients();
        if (!clients) return std::nullopt;
        std::vector<WindowDescription> windows;
        for (const X11Client& client : *clients) {
            // On screen only, and no desktop elements (the desktop window itself).
            if (!client.viewable || client.kind == X11WindowKind::desktop) continue;
            windows.push_back(describeClient(client));
        }
        clients_.put(std::move(*clients));
        return windows;
    }

    std::optional<WindowDescription> describeWindow(uint32_t windowID) override {
        auto client = desktop_.window(windowID);
        if (!client) return std::nullopt;
        return describeClient(*client);
    }

    std::optional<std::string> connectionLost() override { return lostX11Connection(); }

    std::optional<RunningApplication> runningApplication(int32_t pid) override {
        if (!X11Desktop::processExists(pid)) return std::nullopt;
        if (auto clients = clients_.get()) {
            bool known = std::any_of(clients->begin(), clients->end(), [pid](const X11Client& c) { return c.pid == pid; });
            if (known) return applicationOf(pid, *clients);
        }
        return desktop_.application(pid);
    }

private:
    std::optional<std::vector<X11Monitor>> freshMonitors() {
        auto monitors = desktop_.monitors();
        if (monitors) monitors_.put(*monitors);
        return monitors;
    }

    std::optional<std::vector<X11Monitor>> recentMonitors() {
        if (auto monitors = monitors_.get()) return monitors;
        return freshMonitors();
    }

    std::optional<X11Monitor> find(uint32_t displayID) {
        auto monitors = recentMonitors();
        if (!monitors) return std::nullopt;
        for (const X11Monitor& monitor : *monitors)
            if (monitor.id == displayID) return monitor;
        return std::nullopt;
    }

    X11Desktop desktop_;
    Recent<std::vector<X11Monitor>> monitors_;
    Recent<std::vector<X11Client>> clients_;  // every client, as the last window list read them
};

}  // namespace

std::unique_ptr<DisplayServer> makeX11DisplayServer() { return std::make_unique<X11DisplayServer>(); }

}  // namespace quill
