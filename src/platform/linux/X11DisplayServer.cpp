#include "platform/linux/X11DisplayServer.h"

#include "app/HelperError.h"

namespace quill {

// Placeholder until the provider lands.
std::unique_ptr<DisplayServer> makeX11DisplayServer() { return nullptr; }

}  // namespace quill
