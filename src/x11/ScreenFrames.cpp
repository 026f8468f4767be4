#include "x11/ScreenFrames.h"

#include <cmath>

namespace quill {
namespace {

double primaryHeightOf(const std::vector<RandrMonitor>& monitors) {
    auto main = mainMonitor(monitors);
    return main ? main->bounds.height : 0;
}

Rect translated(const Rect& r, double dx, double dy) { return Rect{r.x + dx, r.y + dy, r.width, r.height}; }

}  // namespace

Rect flipVertically(const Rect& rect, double primaryHeight) {
    return Rect{rect.minX(), primaryHeight - rect.maxY(), std::abs(rect.width), std::abs(rect.height)};
}

std::vector<ScreenInfo> screensFromMonitors(const std::vector<RandrMonitor>& monitors,
                                            const std::optional<Rect>& workArea) {
    std::vector<ScreenInfo> screens;
    auto main = mainMonitor(monitors);
    if (!main) return screens;
    Point origin = globalOrigin(monitors);
    double primaryHeight = main->bounds.height;
    auto toScreenSpace = [&](const Rect& root) {
        return flipVertically(translated(root, -origin.x, -origin.y), primaryHeight);
    };
    auto add = [&](const RandrMonitor& m) {
        Rect visible = m.bounds;
        if (workArea) {
            Rect common = m.bounds.intersection(*workArea);
            if (!common.isEmpty()) visible = common;
        }
        screens.push_back(ScreenInfo{m.displayID, toScreenSpace(m.bounds), toScreenSpace(visible)});
    };
    add(*main);
    bool mainSeen = false;
    for (const auto& m : monitors) {
        if (!mainSeen && m.displayID == main->displayID && m.bounds == main->bounds) {
            mainSeen = true;
            continue;
        }
        add(m);
    }
    return screens;
}

Rect rootFromScreenSpace(const Rect& frame, const std::vector<RandrMonitor>& monitors) {
    Point origin = globalOrigin(monitors);
    return translated(flipVertically(frame, primaryHeightOf(monitors)), origin.x, origin.y);
}

Rect screenSpaceFromRoot(const Rect& root, const std::vector<RandrMonitor>& monitors) {
    Point origin = globalOrigin(monitors);
    return flipVertically(translated(root, -origin.x, -origin.y), primaryHeightOf(monitors));
}

}  // namespace quill
