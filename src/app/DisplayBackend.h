#pragma once
#include <string_view>

namespace quill {

enum class DisplayBackend { x11, wayland };

// The desktop session this process runs in, from the session's own variables
// (absent ones passed as empty): a Wayland display named, or a session type of
// "wayland", means Wayland; anything else is X11. Never decided from a failure.
DisplayBackend displayBackendForSession(std::string_view waylandDisplay, std::string_view sessionType);

}  // namespace quill
