#pragma once
#include <memory>

#include "platform/ScreenStream.h"

namespace quill {

// Streams built on the Composite extension (screen) and PulseAudio (system
// audio).
std::unique_ptr<ScreenStreamFactory> makeCompositeStreamFactory();

}  // namespace quill
