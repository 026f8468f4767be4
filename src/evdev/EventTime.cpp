#include "evdev/EventTime.h"

#include <time.h>

#include "base/HostClock.h"

namespace quill {

double hostSecondsOf(const input_event& record, EventClock clock, double realtimeAhead) {
    double stamp = static_cast<double>(record.input_event_sec) + static_cast<double>(record.input_event_usec) * 1e-6;
    return clock == EventClock::monotonic ? stamp : stamp - realtimeAhead;
}

double realtimeAheadOfHost() {
    // The host clock is read on both sides of the wall clock, so the pair's
    // error is half the time between the reads.
    double before = hostNow();
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    double after = hostNow();
    double realtime = static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) * 1e-9;
    return realtime - (before + after) / 2;
}

}  // namespace quill
