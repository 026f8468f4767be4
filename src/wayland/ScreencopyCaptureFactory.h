#pragma once
#include <memory>

#include "platform/ScreenCaptureSession.h"

namespace quill {

// The fallback path of a Wayland session: screen inputs that copy an output
// through the wlroots screen-copy protocol (sway and other wlroots
// compositors). A compositor without it has no screen input for any display.
std::unique_ptr<ScreenCaptureFactory> makeScreencopyCaptureFactory();

// Whether the compositor named by WAYLAND_DISPLAY offers the screen copy.
bool compositorOffersScreencopy();

}  // namespace quill
