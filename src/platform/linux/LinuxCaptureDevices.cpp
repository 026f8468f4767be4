#include "platform/linux/LinuxCaptureDevices.h"

#include "app/HelperError.h"

namespace quill {

// Placeholder until the provider lands.
std::unique_ptr<CaptureDeviceProvider> makeLinuxCaptureDevices() { return nullptr; }

}  // namespace quill
