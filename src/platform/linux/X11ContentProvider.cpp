#include "platform/linux/X11ContentProvider.h"

#include "app/HelperError.h"

namespace quill {

// Placeholder until the provider lands.
std::unique_ptr<ContentProvider> makeX11ContentProvider() { return nullptr; }

}  // namespace quill
