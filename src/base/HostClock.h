#pragma once

namespace quill {

// Seconds on the host clock (CLOCK_MONOTONIC). Every capture source stamps its
// samples on this clock, so all times of a recording compare directly.
double hostNow();

}  // namespace quill
