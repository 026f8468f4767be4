#pragma once
#include "platform/AssetWriter.h"

namespace quill {

// AAC settings of the microphone file for the first kept sample's stream:
// its rate limited to 16000..48000 Hz, mono for 0 or 1 channel and stereo
// otherwise, the matching channel layout, 96 kbit/s mono or 160 kbit/s stereo.
AudioSettings microphoneSettings(double sampleRate, int channels);

}  // namespace quill
