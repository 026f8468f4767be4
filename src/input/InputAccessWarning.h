#pragma once
#include <optional>
#include <string>

#include "platform/InputEventSource.h"

namespace quill {

// The warning a recording gives for what its desktop keeps from it: all
// input, the pointer's position alone, or the buttons, keys and scrolls
// alone. Absent when everything can be read.
std::optional<std::string> inputAccessWarning(InputAccess access);

}  // namespace quill
