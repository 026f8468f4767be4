#pragma once
#include <memory>

#include "platform/InputEventSource.h"

namespace quill {

std::unique_ptr<InputEventSource> makeXInputEventSource();

}  // namespace quill
