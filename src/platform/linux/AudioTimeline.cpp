/*
 * Lays consecutive chunks end to end while each measured start stays within tolerance of the
 * previous chunk's end.
 */
#include "platform/linux/AudioTimeline.h"

#include <cmath>

namespace quill {

double AudioTimeline::stamp(double measured, int frames, int sampleRate) {
    double start = measured;
    if (next_ && std::fabs(measured - *next_) <= tolerance_) start = *next_;
    // A non-positive sample rate leaves the expected end at this chunk's start.
    next_ = sampleRate > 0 ? start + double(frames) / sampleRate : start;
    return start;
}

}  // namespace quill
