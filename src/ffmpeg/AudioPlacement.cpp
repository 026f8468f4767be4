#include "ffmpeg/AudioPlacement.h"

#include <algorithm>
#include <cmath>

namespace quill {

AudioPlacement placeAudioChunk(double placed, double time, int64_t frames, int rate, double tolerance) {
    AudioPlacement placement;
    if (frames <= 0 || rate <= 0) return placement;
    if (time < 0) {
        placement.skipFrames = std::min<int64_t>(frames, int64_t(std::ceil(-time * rate - 1e-9)));
        time += double(placement.skipFrames) / rate;
    }
    double gap = time - placed;
    if (gap > tolerance) {
        placement.silenceFrames = std::llround(gap * rate);
    } else if (gap < -tolerance) {
        placement.skipFrames = std::min<int64_t>(frames, placement.skipFrames + std::llround(-gap * rate));
    }
    return placement;
}

}  // namespace quill
