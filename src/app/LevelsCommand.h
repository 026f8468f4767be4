#pragma once
#include <string>

namespace quill {

// `quill-capture levels '<config>'`: the sound sources' levels without a
// recording, until "stop", the end of standard input or a stop signal. The
// sound server is PulseAudio's protocol whatever shows the picture, so this
// needs no display. Never returns.
[[noreturn]] void runLevelsCommand(const std::string& configText);

}  // namespace quill
