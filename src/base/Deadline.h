#pragma once
#include <chrono>

namespace quill {

// Longest delay a queue or wait accepts (about 31 years); a longer one, or an
// infinite one, would overflow the clock's representation.
constexpr double kMaxDelaySeconds = 1e9;

// `seconds` as a steady-clock duration. A negative or NaN delay is zero; an
// overlong one is cut to kMaxDelaySeconds.
inline std::chrono::steady_clock::duration delayFor(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    if (seconds > kMaxDelaySeconds) seconds = kMaxDelaySeconds;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// The steady-clock instant `seconds` from now, under the rules of delayFor.
inline std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
    return std::chrono::steady_clock::now() + delayFor(seconds);
}

}  // namespace quill
