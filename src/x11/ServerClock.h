#pragma once
#include <cstdint>
#include <optional>

namespace quill {

// Maps X server time stamps (milliseconds on the server's clock, wrapping at
// 2^32) to host seconds. The offset between the clocks is estimated from
// observations "this server time had passed at this host time": each event
// is handled a little after it happened, so the smallest difference seen is
// the closest to the truth. When the mapping and the handling time disagree
// by more than a second (a wrap, a server clock jump, a stale estimate) the
// handling time is used and the estimate starts over.
class ServerClock {
public:
    // Disagreement beyond which the handling time wins.
    static constexpr double kMaxDisagreement = 1.0;

    // An observation: the server time `serverMs` had been reached at host time `hostSeconds`.
    void observe(uint32_t serverMs, double hostSeconds);
    // The host time of an event stamped `serverMs`, handled at `handledAt`.
    double hostTime(uint32_t serverMs, double handledAt);

private:
    std::optional<double> offset_;  // host seconds minus server seconds
};

}  // namespace quill
