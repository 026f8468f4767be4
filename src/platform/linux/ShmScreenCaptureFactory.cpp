#include "platform/linux/ShmScreenCaptureFactory.h"

#include "app/HelperError.h"

namespace quill {

// Placeholder until the provider lands.
std::unique_ptr<ScreenCaptureFactory> makeShmScreenCaptureFactory() { return nullptr; }

}  // namespace quill
