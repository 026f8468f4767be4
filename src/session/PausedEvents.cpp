/*
 * Drops each event whose host time, `start` plus its offset, falls inside a pause. The rest are
 * shifted earlier by the paused seconds before them. Without pauses, the list is returned
 * unchanged.
 */
#include "session/PausedEvents.h"

namespace quill {

std::vector<InputEventJSON> eventsWithoutPauses(std::vector<InputEventJSON> events, double start,
                                                const PauseLedger& pauses) {
    if (pauses.empty()) return events;
    std::vector<InputEventJSON> kept;
    kept.reserve(events.size());
    for (auto& event : events) {
        const double host = start + event.t;
        if (pauses.contains(host)) continue;
        // For an event at 30 s with 10 s paused before it, the new offset is 20 s.
        event.t -= pauses.pausedBefore(host);
        kept.push_back(std::move(event));
    }
    return kept;
}

}  // namespace quill
