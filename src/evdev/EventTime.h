#pragma once
#include <linux/input.h>

namespace quill {

// The clock an input device stamps its records with: CLOCK_MONOTONIC once
// EVIOCSCLOCKID took, else the kernel's default, CLOCK_REALTIME.
enum class EventClock { monotonic, realtime };

// The host-clock seconds of a record stamped on `clock`; `realtimeAhead` is
// how far CLOCK_REALTIME is ahead of the host clock (see realtimeAheadOfHost).
double hostSecondsOf(const input_event& record, EventClock clock, double realtimeAhead);

// CLOCK_REALTIME minus the host clock, now, in seconds. Read again for every
// batch of records, so a wall-clock step moves no later record.
double realtimeAheadOfHost();

}  // namespace quill
