#include "pulse/AudioTimeline.h"

#include <cmath>

namespace quill {

double AudioTimeline::place(double estimate, int frames) {
    double start = estimate;
    if (next_ && std::fabs(estimate - *next_) <= kResyncThreshold) start = *next_ + (estimate - *next_) * kPull;
    next_ = start + double(frames) / sampleRate_;
    return start;
}

void AudioTimeline::skip(int frames) {
    if (next_) *next_ += double(frames) / sampleRate_;
}

}  // namespace quill
