#include "platform/linux/X11WindowSystem.h"

#include "app/HelperError.h"

namespace quill {

// Placeholder until the provider lands.
std::unique_ptr<WindowSystem> makeX11WindowSystem() { return nullptr; }

}  // namespace quill
