#pragma once
#include <optional>

namespace quill {

// How often the cursor poller reads the pointer's position. Each tick wakes
// a thread, and on X11 each read is a round trip to the server, so while the
// pointer stands still the poller ticks every `kStillTickSeconds`; that still
// finds a pointer that a program warped (no device moved it) within that
// time. Once a read finds the pointer somewhere new, the poller ticks every
// `kMovingTickSeconds` until `kMovingSeconds` have passed without a move.
constexpr double kMovingTickSeconds = 0.008;
constexpr double kStillTickSeconds = 0.05;
constexpr double kMovingSeconds = 0.5;

// The seconds from the tick at `now` to the next, when a read last found the
// pointer somewhere new at `lastMoved` (absent: never).
double nextCursorTick(std::optional<double> lastMoved, double now);

}  // namespace quill
