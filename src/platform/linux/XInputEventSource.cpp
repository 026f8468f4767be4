#include "platform/linux/XInputEventSource.h"

#include "app/HelperError.h"

namespace quill {

// Placeholder until the provider lands.
std::unique_ptr<InputEventSource> makeXInputEventSource() { return nullptr; }

}  // namespace quill
