#pragma once
#include <memory>

#include "platform/ScreenStream.h"

namespace quill {

class DisplayServer;
class ScreenCastGrants;
class StreamCursor;
class SystemAudioSource;

// Streams on the portal session that the content query left in `grants`.
// Display filters only: a Wayland client cannot single out another client's
// window. `displays` tells the size of the display asked for; the computer's
// sound comes from `systemAudio` (null: none), which outlives the factory;
// `cursor` is told where the pointer is when the cast carries it as metadata.
std::unique_ptr<ScreenStreamFactory> makePortalStreamFactory(ScreenCastGrants& grants, DisplayServer& displays,
                                                             SystemAudioSource* systemAudio, StreamCursor& cursor);

}  // namespace quill
