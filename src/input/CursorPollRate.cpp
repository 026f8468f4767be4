/*
 * Ticks fast only while the last move is under kMovingSeconds old.
 */
#include "input/CursorPollRate.h"

namespace quill {

double nextCursorTick(std::optional<double> lastMoved, double now) {
    return lastMoved && now - *lastMoved < kMovingSeconds ? kMovingTickSeconds : kStillTickSeconds;
}

}  // namespace quill
