#pragma once
#include <memory>

#include "platform/WindowSystem.h"

namespace quill {

std::unique_ptr<WindowSystem> makeX11WindowSystem();

}  // namespace quill
