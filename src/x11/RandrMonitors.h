#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include <X11/Xlib.h>

#include "base/Geometry.h"

namespace quill {

// One active RandR monitor. `bounds` is in root-window pixels (origin at the
// root's top-left corner), which are this program's points.
struct RandrMonitor {
    uint32_t displayID = 0;  // its first output's XID, else its name atom
    bool primary = false;
    Rect bounds;
};

// The active monitors in the server's order. Without RandR 1.5 the whole
// screen counts as one monitor (display id 0). Empty only when the query fails.
std::vector<RandrMonitor> randrMonitors(Display* display);

// The main display: the primary monitor, else the first one.
std::optional<RandrMonitor> mainMonitor(const std::vector<RandrMonitor>& monitors);

// The root-window position of global display space's origin (the main
// display's top-left corner); (0, 0) without monitors.
Point globalOrigin(const std::vector<RandrMonitor>& monitors);

}  // namespace quill
