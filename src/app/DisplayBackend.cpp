/*
 * Picks the display backend from the session's variables: any named Wayland display, or a session
 * type of "wayland", means Wayland.
 */
#include "app/DisplayBackend.h"

namespace quill {

DisplayBackend displayBackendForSession(std::string_view waylandDisplay, std::string_view sessionType) {
    if (!waylandDisplay.empty() || sessionType == "wayland") return DisplayBackend::wayland;
    return DisplayBackend::x11;
}

}  // namespace quill
