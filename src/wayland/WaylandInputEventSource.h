#pragma once
#include <memory>

#include "platform/InputEventSource.h"

namespace quill {

// Global input on a Wayland desktop: a client sees neither the pointer outside
// its own surfaces nor other clients' keys, so no monitor can be installed.
std::unique_ptr<InputEventSource> makeWaylandInputEventSource();

}  // namespace quill
