#pragma once
#include "platform/Platform.h"

namespace quill {

// The providers of a Wayland session (outputs, the screen-cast portal and
// PipeWire; PulseAudio, PipeWire cameras and FFmpeg as on X11), made on first use.
Platform& waylandPlatform();

}  // namespace quill
