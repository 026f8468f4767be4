#pragma once
#include "platform/Platform.h"

namespace quill {

// The Linux providers (X11, PulseAudio, PipeWire, FFmpeg), made on first use.
Platform& linuxPlatform();

}  // namespace quill
