/*
 * Declares the maker of the screen stream factory that LinuxProviders stores.
 */
#pragma once
#include <memory>

#include "platform/ScreenStream.h"

namespace quill {

std::unique_ptr<ScreenStreamFactory> makeCompositeStreamFactory();

}  // namespace quill
