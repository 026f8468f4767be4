#pragma once

namespace quill {

// The host time of a sample taken at host time `now`: its time stamp
// converted from its session's clock (`converted`, NaN when the conversion
// failed) when that is finite, less than 1 s after `now` and less than 5 s
// before it; else its raw time stamp when that is; else `now`.
double hostSeconds(double now, double converted, double raw);

}  // namespace quill
