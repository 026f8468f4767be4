/*
 * Declares the maker of the capture device provider that LinuxProviders stores.
 */
#pragma once
#include <memory>

#include "platform/CaptureDevices.h"

namespace quill {

std::unique_ptr<CaptureDeviceProvider> makeLinuxCaptureDevices();

}  // namespace quill
