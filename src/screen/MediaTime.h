#pragma once
#include <cstdint>

namespace quill {

// A time in seconds as a media time with the given preferred time scale would
// hold it: rounded to the nearest 1/timescale of a second.
double mediaTimeSeconds(double seconds, int32_t timescale);

}  // namespace quill
