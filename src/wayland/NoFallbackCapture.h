#pragma once
#include <memory>

#include "platform/ScreenCaptureSession.h"

namespace quill {

// The fallback capture path of a desktop that has none: no screen input for
// any display. (The portal's content query reports its own failures, so the
// session reaches this only when a provider answers with nothing at all.)
std::unique_ptr<ScreenCaptureFactory> makeNoFallbackCapture();

}  // namespace quill
