#include <vector>

#include <gtest/gtest.h>

#include "x11/ServerClock.h"

namespace quill {
namespace {

TEST(ServerClockTest, FirstEventWithoutObservationIsTheHandlingTime) {
    ServerClock clock;
    EXPECT_DOUBLE_EQ(clock.hostTime(5000, 1234.5), 1234.5);
}

TEST(ServerClockTest, MapsThroughTheSmallestDelaySeen) {
    ServerClock clock;
    clock.observe(10'000, 500.004);  // the server said 10 s when the host said 500.004
    clock.observe(11'000, 501.001);  // a quicker answer: offset 490.001
    // An event stamped 12.5 s on the server, handled 30 ms later.
    EXPECT_NEAR(clock.hostTime(12'500, 502.531), 502.501, 1e-9);
    // A handling that reveals a smaller delay improves the estimate.
    EXPECT_NEAR(clock.hostTime(13'000, 503.0005), 503.0005, 1e-9);
    EXPECT_NEAR(clock.hostTime(13'100, 503.2), 503.1005, 1e-9);
}

TEST(ServerClockTest, NeverPlacesAnEventAfterItsHandling) {
    ServerClock clock;
    clock.observe(1'000, 100.0);
    for (uint32_t ms : {1'000u, 1'010u, 1'500u, 1'900u}) {
        double handled = 100.0 + (ms - 1'000) / 1000.0 + 0.002;
        EXPECT_LE(clock.hostTime(ms, handled), handled);
    }
}

TEST(ServerClockTest, DisagreementOverASecondUsesTheHandlingTime) {
    struct Case {
        uint32_t serverMs;
        double handledAt;
    };
    // A stale stamp, a jump of the server clock, a wrap of the 32-bit time.
    for (const Case& c : std::vector<Case>{{8'000, 100.5}, {20'000, 100.5}, {5, 100.5}}) {
        ServerClock clock;
        clock.observe(10'000, 100.0);
        EXPECT_DOUBLE_EQ(clock.hostTime(c.serverMs, c.handledAt), c.handledAt) << c.serverMs;
        // The estimate starts over from there.
        EXPECT_NEAR(clock.hostTime(c.serverMs + 100, c.handledAt + 0.1), c.handledAt + 0.1, 1e-9);
    }
}

TEST(ServerClockTest, WithinASecondTheMappingWins) {
    ServerClock clock;
    clock.observe(10'000, 100.0);
    // Handled 0.9 s late: still mapped to when it happened.
    EXPECT_NEAR(clock.hostTime(10'100, 101.0), 100.1, 1e-9);
}

}  // namespace
}  // namespace quill
