#include "platform/linux/CompositeStreamFactory.h"

#include "app/HelperError.h"

namespace quill {

// Placeholder until the provider lands.
std::unique_ptr<ScreenStreamFactory> makeCompositeStreamFactory() { return nullptr; }

}  // namespace quill
