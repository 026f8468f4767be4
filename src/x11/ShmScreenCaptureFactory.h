#pragma once
#include <memory>

#include "platform/ScreenCaptureSession.h"

namespace quill {

// Screen inputs that read the display's region of the root window through
// MIT-SHM: the fallback path, which needs neither Composite nor Damage.
std::unique_ptr<ScreenCaptureFactory> makeShmScreenCaptureFactory();

}  // namespace quill
