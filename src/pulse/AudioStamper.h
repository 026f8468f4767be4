#pragma once
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "platform/MediaSample.h"
#include "pulse/AudioTimeline.h"

namespace quill {

// Stamps the chunks of one capture stream with host times (AudioTimeline).
// A chunk is held until its time is sure (AudioTimeline::kLookahead of
// stream after it), so that no chunk goes out with a time that later
// evidence contradicts.
class AudioStamper {
public:
    explicit AudioStamper(int sampleRate) : timeline_(sampleRate) {}

    // A chunk read at host time `arrival` (see AudioTimeline::observe for
    // `latency`); returns the chunks whose times are now sure, in order.
    std::vector<AudioSample> add(AudioSample chunk, double arrival, double latency);
    // Frames the server reported as lost.
    void skip(int frames) { timeline_.skip(frames); }
    // Every held chunk, stamped with the best times known now (the stream ends).
    std::vector<AudioSample> flush();

private:
    std::vector<AudioSample> release(int64_t until);

    AudioTimeline timeline_;
    std::deque<std::pair<int64_t, AudioSample>> held_;  // stream index, chunk
};

}  // namespace quill
