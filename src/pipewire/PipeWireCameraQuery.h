#pragma once
#include <optional>
#include <vector>

#include "platform/CaptureDevices.h"

namespace quill {

// The cameras of the PipeWire daemon: its Video/Source nodes, in registry order.
struct PipeWireCameras {
    std::vector<CaptureDevice> cameras;
    // The session manager's default video source when it names one of them,
    // else the first camera.
    std::optional<CaptureDevice> defaultCamera;
};

// Asks the daemon once, on the calling thread. No daemon, or none that answers
// within `timeoutSeconds`: no cameras. Never throws.
PipeWireCameras queryPipeWireCameras(double timeoutSeconds);

// The node name in a "default" metadata value such as {"name":"testcam"};
// absent when the value names none.
std::optional<std::string> metadataNodeName(const char* value);

}  // namespace quill
