#include "devices/HostSeconds.h"

#include <cmath>

namespace quill {
namespace {

// A device clock that disagrees with the host clock by this much is not
// trusted: the sample is placed at the time it is handled instead.
constexpr double kMaxClockDisagreement = 1.0;

bool usable(double t, double now) { return std::isfinite(t) && std::fabs(t - now) < kMaxClockDisagreement; }

}  // namespace

double hostSeconds(double now, double converted, double raw) {
    if (usable(converted, now)) return converted;
    if (usable(raw, now)) return raw;
    return now;
}

}  // namespace quill
