/*
 * Holds chunks with the stream index of their first frame and releases them in order, stamped by
 * the timeline, once their last frame lies before the settled index.
 */
#include "pulse/AudioStamper.h"

#include <limits>

namespace quill {

std::vector<AudioSample> AudioStamper::add(AudioSample chunk, double arrival, double latency) {
    int64_t frame = timeline_.observe(arrival, chunk.frames(), latency);
    held_.emplace_back(frame, std::move(chunk));
    return release(timeline_.settledUntil());
}

// The largest index settles everything, so every held chunk goes out once the timeline has a run.
std::vector<AudioSample> AudioStamper::flush() { return release(std::numeric_limits<int64_t>::max()); }

std::vector<AudioSample> AudioStamper::release(int64_t until) {
    std::vector<AudioSample> ready;
    while (!held_.empty()) {
        auto& [index, chunk] = held_.front();
        // A chunk at index 0 with 480 frames goes out once `until` reaches 480.
        if (index + chunk.frames() > until) break;
        auto time = timeline_.timeOf(index);
        // No time exists before the first run, so the chunk stays held.
        if (!time) break;
        chunk.pts = *time;
        ready.push_back(std::move(chunk));
        held_.pop_front();
    }
    return ready;
}

}  // namespace quill
