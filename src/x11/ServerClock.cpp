/*
 * Estimates the host-minus-server offset from events and converts server stamps with it.
 */
#include "x11/ServerClock.h"

#include <algorithm>
#include <cmath>

namespace quill {

void ServerClock::observe(uint32_t serverMs, double hostSeconds) {
    // Within a second of the estimate the smaller offset wins, since handling delay only enlarges
    // a candidate: of 5.030 and 5.010, 5.010 is kept.
    double candidate = hostSeconds - serverMs / 1000.0;
    if (!offset_ || std::abs(candidate - *offset_) > kMaxDisagreement) offset_ = candidate;
    else offset_ = std::min(*offset_, candidate);
}

double ServerClock::hostTime(uint32_t serverMs, double handledAt) {
    double server = serverMs / 1000.0;
    if (offset_ && std::abs(server + *offset_ - handledAt) <= kMaxDisagreement) {
        observe(serverMs, handledAt);
        return server + *offset_;
    }
    offset_ = handledAt - server;
    return handledAt;
}

}  // namespace quill
