/*
 * Declares the factory that makes the X11 implementation of ContentProvider.
 */
#pragma once
#include <memory>

#include "platform/ContentProvider.h"

namespace quill {

std::unique_ptr<ContentProvider> makeX11ContentProvider();

}  // namespace quill
