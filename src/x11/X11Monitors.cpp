/*
 * Lists the active RandR monitors of an Xlib connection as display ids with pixel bounds, and
 * looks one up by id. The RandR version is checked before every listing because XRRGetMonitors
 * needs RandR 1.5. findMonitor asks the server afresh on each call and keeps no list.
 */
#include "x11/X11Monitors.h"

#include <X11/extensions/Xrandr.h>

#include "x11/X11Resource.h"

namespace quill {
namespace {

// True only for RandR 1.5 or later: 1.4 fails, while 1.5 and 2.0 pass.
bool hasMonitors(Display* display) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) return false;
    if (!XRRQueryVersion(display, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

}  // namespace

std::vector<MonitorArea> activeMonitors(Display* display) {
    std::vector<MonitorArea> result;
    if (!hasMonitors(display)) return result;
    int count = 0;
    MonitorListPtr monitors(
        XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
    if (!monitors) return result;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = monitors.get()[i];
        MonitorArea area;
        // A monitor takes its id from its first output; only a monitor without outputs falls back
        // to its name atom.
        area.displayID = static_cast<uint32_t>(info.noutput > 0 ? info.outputs[0] : info.name);
        area.bounds = PixelRect{info.x, info.y, info.width, info.height};
        area.primary = info.primary != 0;
        result.push_back(area);
    }
    return result;
}

std::optional<MonitorArea> findMonitor(Display* display, uint32_t displayID) {
    for (const auto& monitor : activeMonitors(display))
        if (monitor.displayID == displayID) return monitor;
    return std::nullopt;
}

}  // namespace quill
