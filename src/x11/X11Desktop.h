#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DisplayServer.h"
#include "base/Geometry.h"
#include "x11/X11Client.h"

namespace quill {

// One active RandR monitor.
struct X11Monitor {
    uint32_t id = 0;       // first output XID, or the name atom of a monitor without outputs
    Rect bounds;           // global display space
    bool primary = false;
    bool builtin = false;  // a laptop panel (connector type "Panel", or an eDP/LVDS/DSI output)
    DisplayMode mode;      // pixels of the current mode over the points it covers
};

// Reads displays, windows and applications from the X server named by
// DISPLAY over one XCB connection of its own. The connection is opened on
// first use (and again after it broke), so making one costs nothing. Every
// query is pipelined: requests for all windows go out before the first reply
// is read. X errors come back with the replies and only make the value
// absent. Safe to use from any thread; queries are serialised.
class X11Desktop {
public:
    X11Desktop();
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    // Whether the display can be opened.
    bool reachable();
    // Whether a 1x1 image of the root window can be read.
    bool canReadScreen();
    // Whether the server has both the Composite and the RENDER extensions.
    bool hasCompositeAndRender();
    // Active monitors in the server's order; absent without RandR 1.5 or a display.
    std::optional<std::vector<X11Monitor>> monitors();
    // The window manager's clients (_NET_CLIENT_LIST_STACKING) front to back,
    // with their frames; absent when there is no such list.
    std::optional<std::vector<X11Client>> clients();
    // Any window by XID, its bounds being those of its top-level ancestor
    // (the frame of a client); absent when there is no such window.
    std::optional<X11Client> window(uint32_t xid);
    // The application of a process that exists in /proc, judged from the
    // clients carrying its pid; absent when there is no such process.
    std::optional<RunningApplication> application(int32_t pid);
    // Whether the process is in /proc.
    static bool processExists(int32_t pid);
    // The display name the connection uses (DISPLAY), for messages.
    static std::string displayName();

private:
    struct Connection;
    // Runs `query` with the connection under the lock; opens it first when
    // needed and drops it when it broke. Without a display `query` is not run.
    template <typename Query>
    auto withConnection(Query query) -> decltype(query(std::declval<Connection&>()));

    std::mutex lock_;
    std::unique_ptr<Connection> connection_;  // guarded by lock_
};

}  // namespace quill
