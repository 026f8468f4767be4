#pragma once
#include <memory>

#include "platform/InputEventSource.h"

namespace quill {

class StreamCursor;

// What a Wayland client itself sees of global input: neither the pointer
// outside its own surfaces nor other clients' buttons and keys, so no
// monitor; the pointer's position only where the screen cast carries it as
// cursor metadata (`cursor`, which must outlive the source).
std::unique_ptr<InputEventSource> makeWaylandInputEventSource(StreamCursor& cursor);

}  // namespace quill
