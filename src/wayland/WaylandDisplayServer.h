#pragma once
#include <memory>

#include "platform/DisplayServer.h"

namespace quill {

// Displays of a Wayland session: its outputs (wl_output with xdg-output),
// ids stable per output name, bounds in the compositor's logical space moved
// so that the main output's top-left corner is (0, 0). Windows of other
// clients are not visible to a Wayland client: the window list is empty.
// Screen capture is permitted when the compositor offers its screen copy (the
// fallback path) or the screen-cast portal offers monitors.
std::unique_ptr<DisplayServer> makeWaylandDisplayServer();

}  // namespace quill
