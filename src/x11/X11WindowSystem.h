#pragma once
#include <memory>

#include "platform/WindowSystem.h"

namespace quill {

// Screens from the RandR monitors and the EWMH work area; the camera bubble as
// an X window (X11BubbleWindow).
std::unique_ptr<WindowSystem> makeX11WindowSystem();

}  // namespace quill
