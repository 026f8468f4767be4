/*
 * Rounds seconds to whole timescale ticks, e.g. 1.0005 at 600 gives 1.0.
 */
#include "screen/MediaTime.h"

#include <cmath>

namespace quill {

double mediaTimeSeconds(double seconds, int32_t timescale) {
    // Non-finite seconds or a non-positive scale pass through unrounded.
    if (!std::isfinite(seconds) || timescale <= 0) return seconds;
    return std::round(seconds * timescale) / timescale;
}

}  // namespace quill
