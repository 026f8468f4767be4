#pragma once
#include <memory>

#include "platform/ScreenStream.h"
#include "platform/SystemAudio.h"

namespace quill {

// Streams built on the Composite extension, with the computer's sound from
// `systemAudio` (null: none), which must outlive the factory and its streams.
std::unique_ptr<ScreenStreamFactory> makeCompositeStreamFactory(SystemAudioSource* systemAudio);

}  // namespace quill
