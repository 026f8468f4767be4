/*
 * Lists the displays and recordable windows for the host once screen permission is confirmed. Each
 * active display gets a name, its bounds in points and its pixel scale. The on-screen windows then
 * pass through the window filter, which leaves out this process and its parent. The Platform
 * overload supplies the real process IDs and works over the platform's display server.
 */
#include "listing/SourceLister.h"

#include <unistd.h>

#include "listing/WindowFilter.h"
#include "screen/ScreenPermission.h"

namespace quill {

void to_json(nlohmann::json& j, const DisplayInfo& d) {
    j = nlohmann::json{{"id", d.id}, {"name", d.name}, {"frame", d.frame}, {"scale", d.scale}};
}
void to_json(nlohmann::json& j, const WindowInfo& w) {
    j = nlohmann::json{{"id", w.id},   {"title", w.title}, {"app", w.app},
                       {"bundleId", w.bundleId}, {"pid", w.pid}, {"frame", w.frame}};
}
void to_json(nlohmann::json& j, const SourcesResult& r) {
    j = nlohmann::json{{"displays", r.displays}, {"windows", r.windows}};
}

// The scale assumed when a display's mode cannot be read: the common HiDPI one.
constexpr double kUnknownScale = 2.0;

double scaleFor(DisplayServer& displays, uint32_t displayID) {
    std::optional<DisplayMode> mode = displays.displayMode(displayID);
    if (!mode) return kUnknownScale;
    // A point width of zero or less would divide by zero or give a negative scale, so it counts as
    // unknown.
    if (mode->pointWidth <= 0) return kUnknownScale;
    // The scale is pixels over points: a mode 2880 pixels wide shown as 1440 points gives 2.0.
    return static_cast<double>(mode->pixelWidth) / static_cast<double>(mode->pointWidth);
}

std::string displayName(uint32_t displayID, bool builtin) {
    return builtin ? "Built-in display" : "Display " + std::to_string(displayID);
}

SourcesResult SourceLister::list(DisplayServer& displays, int32_t ownPid, int32_t parentPid) {
    requireScreenPermission(displays);
    SourcesResult result;
    for (uint32_t id : activeDisplays(displays)) {
        // The server's own name wins. The fallback name is built even when it is not used, because
        // value_or's argument is evaluated before the call.
        std::string name = displays.displayName(id).value_or(displayName(id, displays.displayIsBuiltin(id)));
        result.displays.push_back({id, std::move(name),
                                   RectJSON::from(displays.displayBounds(id)), scaleFor(displays, id)});
    }
    // When the server gives no window list, the result keeps its displays and an empty window list
    // instead of failing.
    if (auto windows = displays.onScreenWindows()) {
        result.windows = listedWindows(*windows, {ownPid, parentPid},
                                       [&displays](int32_t pid) { return displays.runningApplication(pid); });
    }
    return result;
}

SourcesResult SourceLister::list(Platform& platform) {
    // The parent process is excluded along with this one, so the host's own windows are not
    // offered.
    return list(platform.displays, static_cast<int32_t>(::getpid()), static_cast<int32_t>(::getppid()));
}

}  // namespace quill
