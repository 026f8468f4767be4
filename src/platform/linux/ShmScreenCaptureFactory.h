#pragma once
#include <memory>

#include "platform/ScreenCaptureSession.h"

namespace quill {

std::unique_ptr<ScreenCaptureFactory> makeShmScreenCaptureFactory();

}  // namespace quill
