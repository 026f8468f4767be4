#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "input/CursorPollRate.h"

namespace quill {
namespace {

TEST(CursorPollRateTest, TicksFastForAWhileAfterAMoveAndSlowlyOtherwise) {
    constexpr double now = 100.0;
    struct Case {
        const char* name;
        std::optional<double> lastMoved;
        double tick;
    };
    const Case cases[] = {
        {"never moved", std::nullopt, kStillTickSeconds},
        {"moved at this tick", now, kMovingTickSeconds},
        {"moved a moment ago", now - 0.1, kMovingTickSeconds},
        {"moved just under the moving time ago", now - kMovingSeconds + 0.001, kMovingTickSeconds},
        {"moved the moving time ago", now - kMovingSeconds, kStillTickSeconds},
        {"moved a minute ago", now - 60, kStillTickSeconds},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(nextCursorTick(each.lastMoved, now), each.tick);
    }
}

// The ticks of a pointer that moves for 0.3 s and then rests: every 8 ms
// while it moves and for the moving time after, then every still tick.
TEST(CursorPollRateTest, APointerThatComesToRestIsPolledLessOften) {
    constexpr double start = 10.0, restsAt = 10.3, end = 12.0;
    std::optional<double> lastMoved;
    std::vector<double> ticks;
    for (double now = start; now < end; now += nextCursorTick(lastMoved, now)) {
        ticks.push_back(now);
        if (now < restsAt) lastMoved = now;
    }
    for (size_t i = 1; i < ticks.size(); ++i) {
        const double from = ticks[i - 1], gap = ticks[i] - from;
        if (from < restsAt + kMovingSeconds - kMovingTickSeconds) {
            EXPECT_NEAR(gap, kMovingTickSeconds, 1e-9) << from;
        } else if (from >= restsAt + kMovingSeconds) {
            EXPECT_NEAR(gap, kStillTickSeconds, 1e-9) << from;
        }
    }
    const double stillTicks = (end - restsAt - kMovingSeconds) / kStillTickSeconds;
    const double fastTicks = (restsAt + kMovingSeconds - start) / kMovingTickSeconds;
    EXPECT_NEAR(double(ticks.size()), fastTicks + stillTicks, 2.0);
}

}  // namespace
}  // namespace quill
