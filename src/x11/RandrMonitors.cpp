/*
 * Lists the server's monitors through RandR 1.5 when the server has that query, and otherwise
 * falls back to one monitor covering the whole default screen; mainMonitor and globalOrigin pick
 * the primary monitor, else the first, whose top-left corner anchors global coordinates.
 */
#include "x11/RandrMonitors.h"

#include <X11/extensions/Xrandr.h>

#include "x11/X11Resource.h"

namespace quill {
namespace {

bool hasMonitorQuery(Display* display) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) return false;
    if (!XRRQueryVersion(display, &major, &minor)) return false;
    // XRRGetMonitors needs protocol 1.5 or later: 1.4 fails this test, while 1.5 and 2.0 pass.
    return major > 1 || (major == 1 && minor >= 5);
}

}  // namespace

std::vector<RandrMonitor> randrMonitors(Display* display) {
    std::vector<RandrMonitor> monitors;
    if (!display) return monitors;
    Window root = DefaultRootWindow(display);
    if (hasMonitorQuery(display)) {
        int count = 0;
        MonitorListPtr list(XRRGetMonitors(display, root, True, &count));
        if (list) {
            for (int i = 0; i < count; ++i) {
                const XRRMonitorInfo& m = list.get()[i];
                RandrMonitor monitor;
                // A monitor with outputs is identified by its first output's XID, and one without
                // outputs by its name atom.
                monitor.displayID = static_cast<uint32_t>(m.noutput > 0 ? m.outputs[0] : m.name);
                monitor.primary = m.primary;
                monitor.bounds = Rect{double(m.x), double(m.y), double(m.width), double(m.height)};
                monitors.push_back(monitor);
            }
            // An empty list from the server falls through to the whole-screen monitor, so with a
            // display the result always holds at least one entry.
            if (!monitors.empty()) return monitors;
        }
    }
    int screen = DefaultScreen(display);
    monitors.push_back(RandrMonitor{0, true,
                                    Rect{0, 0, double(DisplayWidth(display, screen)),
                                         double(DisplayHeight(display, screen))}});
    return monitors;
}

std::optional<RandrMonitor> mainMonitor(const std::vector<RandrMonitor>& monitors) {
    for (const auto& m : monitors)
        if (m.primary) return m;
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
}

Point globalOrigin(const std::vector<RandrMonitor>& monitors) {
    auto main = mainMonitor(monitors);
    return main ? Point{main->bounds.x, main->bounds.y} : Point{};
}

}  // namespace quill
