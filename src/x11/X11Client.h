#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/DisplayServer.h"
#include "base/Geometry.h"

namespace quill {

// The EWMH window type of a client (_NET_WM_WINDOW_TYPE, first known atom).
enum class X11WindowKind { none, normal, dialog, utility, toolbar, menu, dock, desktop, splash, notification, popup };

// A client window of the window manager, as read from its properties and the
// window tree. Every member that comes from a property is absent when the
// window does not set it.
struct X11Client {
    uint32_t xid = 0;
    bool viewable = false;
    bool overrideRedirect = false;
    X11WindowKind kind = X11WindowKind::none;
    bool skipTaskbar = false;                     // _NET_WM_STATE_SKIP_TASKBAR
    std::optional<int32_t> pid;                   // _NET_WM_PID
    std::optional<std::string> title;             // _NET_WM_NAME, else WM_NAME
    std::optional<std::string> classInstance;     // WM_CLASS, first string
    std::optional<std::string> className;         // WM_CLASS, second string
    std::optional<std::string> gtkApplicationId;  // _GTK_APPLICATION_ID
    std::optional<double> opacity;                // _NET_WM_WINDOW_OPACITY / 0xffffffff
    std::optional<Rect> frame;                    // the frame holding the client, global display space
};

// Window levels in the spirit of the window server's: 0 holds ordinary
// application windows; the others only need to differ from it.
namespace WindowLayer {
constexpr int64_t normal = 0;
constexpr int64_t floating = 3;     // utilities, toolbars, torn-off menus
constexpr int64_t modalPanel = 8;   // dialogs
constexpr int64_t dock = 20;
constexpr int64_t overlay = 102;    // popups, tooltips, notifications, splash screens, override-redirect
constexpr int64_t desktop = -2147483623;
}  // namespace WindowLayer

int64_t windowLayer(X11WindowKind kind, bool overrideRedirect);

// The opacity of a _NET_WM_WINDOW_OPACITY value (0 to 0xffffffff), at the
// precision of a 32-bit float.
double opacityFromProperty(uint32_t value);

// The window-list description of a client: layer from its type, number = XID,
// pid, frame bounds, opacity, WM_CLASS class as owner name and its title.
WindowDescription describeClient(const X11Client& client);

// Whether a client counts as an application window in a task bar: not
// skip-taskbar, and of normal or dialog type (or untyped).
bool isTaskbarWindow(const X11Client& client);

// The running application of `pid` judged from the clients that carry that
// pid: regular when one of them is a task-bar window, accessory when it has
// only skip-taskbar, utility, dock and similar windows, prohibited when it
// has no window at all. The bundle identifier is the first _GTK_APPLICATION_ID
// among its windows, else the first WM_CLASS instance.
RunningApplication applicationOf(int32_t pid, const std::vector<X11Client>& clients);

}  // namespace quill
