#pragma once
#include <memory>

#include "platform/InputEventSource.h"

namespace quill {

// What a Wayland client itself sees of global input: neither the pointer
// outside its own surfaces nor other clients' buttons and keys, so no
// position and no monitor.
std::unique_ptr<InputEventSource> makeWaylandInputEventSource();

}  // namespace quill
