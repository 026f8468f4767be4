/*
 * Thin wrappers over the display server: a permission check that logs and throws, and queries that
 * turn failed lookups into empty results.
 */
#include "screen/ScreenPermission.h"

#include "base/HelperError.h"
#include "base/Log.h"

namespace quill {

void requireScreenPermission(DisplayServer& displays) {
    if (displays.preflightScreenCapture()) return;
    capLog("screen recording permission not active");
    throw HelperError::screenPermission();
}

std::vector<uint32_t> activeDisplays(DisplayServer& displays) {
    auto list = displays.activeDisplayList();
    // A failed query looks the same as having no active displays.
    if (!list) return {};
    return *list;
}

std::optional<Rect> windowBounds(DisplayServer& displays, uint32_t windowID) {
    auto description = displays.describeWindow(windowID);
    if (!description) return std::nullopt;
    return description->bounds;
}

}  // namespace quill
