/*
 * Converts RandR monitors into screen records in global coordinates, whose origin is the main
 * monitor's top-left corner, with the main monitor first.
 */
#include "x11/ScreenFrames.h"

namespace quill {
namespace {

Rect translated(const Rect& r, double dx, double dy) { return Rect{r.x + dx, r.y + dy, r.width, r.height}; }

}  // namespace

std::vector<ScreenInfo> screensFromMonitors(const std::vector<RandrMonitor>& monitors,
                                            const std::optional<Rect>& workArea) {
    std::vector<ScreenInfo> screens;
    auto main = mainMonitor(monitors);
    if (!main) return screens;
    auto add = [&](const RandrMonitor& m) {
        Rect visible = m.bounds;
        if (workArea) {
            Rect common = m.bounds.intersection(*workArea);
            // A work area that misses this monitor leaves the whole monitor as its visible frame.
            if (!common.isEmpty()) visible = common;
        }
        screens.push_back(ScreenInfo{m.displayID, globalFromRoot(m.bounds, monitors), globalFromRoot(visible, monitors)});
    };
    add(*main);
    bool mainSeen = false;
    for (const auto& m : monitors) {
        // Only the first entry matching the main monitor's id and bounds is skipped, so a second
        // identical entry is still listed.
        if (!mainSeen && m.displayID == main->displayID && m.bounds == main->bounds) {
            mainSeen = true;
            continue;
        }
        add(m);
    }
    return screens;
}

Rect rootFromGlobal(const Rect& frame, const std::vector<RandrMonitor>& monitors) {
    Point origin = globalOrigin(monitors);
    // Example: a main monitor at root (1920, 0) makes global (0, 0) root (1920, 0).
    return translated(frame, origin.x, origin.y);
}

Rect globalFromRoot(const Rect& root, const std::vector<RandrMonitor>& monitors) {
    Point origin = globalOrigin(monitors);
    return translated(root, -origin.x, -origin.y);
}

}  // namespace quill
