#pragma once
#include <memory>

#include "platform/ScreenStream.h"

namespace quill {

class DisplayServer;
class ScreenCastGrants;

// Streams on the portal session that the content query left in `grants`.
// Display filters only: a Wayland client cannot single out another client's
// window. `displays` tells the size of the display asked for.
std::unique_ptr<ScreenStreamFactory> makePortalStreamFactory(ScreenCastGrants& grants, DisplayServer& displays);

}  // namespace quill
