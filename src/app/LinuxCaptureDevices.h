#pragma once
#include <memory>

#include "platform/CaptureDevices.h"

namespace quill {

// Microphones from the PulseAudio server (sources that are not sink
// monitors), cameras from PipeWire (Video/Source nodes). Making it is cheap:
// each query and session connects to its server when used. Without a sound
// server or PipeWire the lists are empty; that is never an error.
std::unique_ptr<CaptureDeviceProvider> makeLinuxCaptureDevices();

}  // namespace quill
