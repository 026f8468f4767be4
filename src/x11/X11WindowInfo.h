#pragma once
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

namespace quill {

// The process that owns a top-level window: its own _NET_WM_PID, or that of
// the client window inside it (the descendant with WM_STATE) when it is a
// window manager's frame. Absent when neither says.
std::optional<int32_t> topLevelPid(Display* display, Window topLevel);

// The child of the root window that holds `window` (the window itself when it
// is a child of the root); absent when the window does not exist.
std::optional<Window> topLevelAncestor(Display* display, Window window);

}  // namespace quill
