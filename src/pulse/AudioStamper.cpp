#include "pulse/AudioStamper.h"

namespace quill {

std::vector<AudioSample> AudioStamper::add(AudioSample chunk, double arrival, double latency) {
    int64_t frame = timeline_.observe(arrival, static_cast<int>(chunk.frames()), latency);
    std::vector<AudioSample> ready;
    if (!timeline_.settled()) {
        held_.emplace_back(frame, std::move(chunk));
        return ready;
    }
    ready.reserve(held_.size() + 1);
    for (auto& [index, held] : held_) {
        held.pts = timeline_.timeOf(index);
        ready.push_back(std::move(held));
    }
    held_.clear();
    chunk.pts = timeline_.timeOf(frame);
    ready.push_back(std::move(chunk));
    return ready;
}

}  // namespace quill
