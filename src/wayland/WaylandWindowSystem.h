#pragma once
#include <memory>

#include "platform/WindowSystem.h"

namespace quill {

// Windows on a Wayland desktop: none. A portal stream shows every window on
// the output, so a camera bubble would be recorded into the screen; this
// process shows no window there.
std::unique_ptr<WindowSystem> makeWaylandWindowSystem();

}  // namespace quill
