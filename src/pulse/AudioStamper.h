#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/MediaSample.h"
#include "pulse/AudioTimeline.h"

namespace quill {

// Stamps the chunks of one capture stream with host times (AudioTimeline)
// and holds the first ones back until those times are sure, so that no chunk
// goes out with a time that a later one contradicts.
class AudioStamper {
public:
    explicit AudioStamper(int sampleRate) : timeline_(sampleRate) {}

    // A chunk read at host time `arrival` (see AudioTimeline::observe for
    // `latency`); returns the chunks ready to go out, in order, stamped.
    std::vector<AudioSample> add(AudioSample chunk, double arrival, double latency);
    // Frames the server reported as lost.
    void skip(int frames) { timeline_.skip(frames); }

private:
    AudioTimeline timeline_;
    std::vector<std::pair<int64_t, AudioSample>> held_;  // stream index, chunk
};

}  // namespace quill
