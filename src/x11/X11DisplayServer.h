/*
 * Declares the one entry point that builds the X11 display server.
 */
#pragma once
#include <memory>

#include "platform/DisplayServer.h"

namespace quill {

std::unique_ptr<DisplayServer> makeX11DisplayServer();

}  // namespace quill
