#include "devices/HostSeconds.h"

#include <cmath>

namespace quill {
namespace {

// A device clock that puts a sample this far after the moment it is handled
// is not trusted: the sample is placed at the time it is handled instead.
constexpr double kMaxAhead = 1.0;
// Nor one that puts it this far before: a sample is handed on at most a few
// seconds after it was taken (a sound source holds its first second and a
// half until its time stamps are sure).
constexpr double kMaxAge = 5.0;

bool usable(double t, double now) { return std::isfinite(t) && t - now < kMaxAhead && now - t < kMaxAge; }

}  // namespace

double hostSeconds(double now, double converted, double raw) {
    if (usable(converted, now)) return converted;
    if (usable(raw, now)) return raw;
    return now;
}

}  // namespace quill
