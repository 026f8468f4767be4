#pragma once
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "x11/CaptureArea.h"

namespace quill {

// An active RandR monitor: the display id the rest of the program uses (its
// first output's XID, or its name atom when it has no output) and its area in
// root window pixels.
struct MonitorArea {
    uint32_t displayID = 0;
    PixelRect bounds;
    bool primary = false;
};

// The active monitors in the server's order; empty without RandR 1.5.
std::vector<MonitorArea> activeMonitors(Display* display);
std::optional<MonitorArea> findMonitor(Display* display, uint32_t displayID);

}  // namespace quill
