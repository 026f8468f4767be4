#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/CaptureDevices.h"

namespace quill {

// The microphones of the PulseAudio server (or PipeWire's PulseAudio server):
// its sources that are not the monitor of a sink, in the server's order.
struct PulseMicrophones {
    std::vector<CaptureDevice> microphones;
    // The server's default source, when it is one of the microphones.
    std::optional<CaptureDevice> defaultMicrophone;
};

// Asks the sound server once. No server, or none that answers within
// `timeoutSeconds`: no microphones. Never throws.
PulseMicrophones queryPulseMicrophones(double timeoutSeconds);

}  // namespace quill
