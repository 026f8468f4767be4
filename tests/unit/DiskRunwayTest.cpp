// The low-disk estimate: when the free space would last less than five
// minutes at the rate the files grow.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/DiskRunway.h"

namespace quill::test {
namespace {

constexpr int64_t MB = int64_t(1) << 20;

struct Reading {
    double time;
    int64_t written;
    int64_t free;
};

TEST(DiskRunwayTest, WarnsOnceWhenTheFreeSpaceLastsLessThanFiveMinutes) {
    struct Case {
        std::string name;
        std::vector<Reading> readings;
        std::optional<size_t> warnsAt;  // the reading that warns
    };
    const std::vector<Case> cases = {
        {"2 MB/s with 1 GB free: 512 s left", {{0, 0, 1024 * MB}, {1, 2 * MB, 1022 * MB}, {2, 4 * MB, 1020 * MB},
                                               {3, 6 * MB, 1018 * MB}}, std::nullopt},
        {"2 MB/s with 590 MB free: 295 s left, said once the rate is known (2 s of figures)",
         {{0, 0, 594 * MB}, {1, 2 * MB, 592 * MB}, {2, 4 * MB, 590 * MB}, {3, 6 * MB, 588 * MB}}, 2},
        {"the estimate falls under the limit as the disk fills",
         {{0, 0, 700 * MB}, {2, 4 * MB, 650 * MB}, {4, 8 * MB, 600 * MB}, {6, 12 * MB, 598 * MB},
          {8, 16 * MB, 596 * MB}},
         3},
        {"files that do not grow never run out", {{0, 5 * MB, 1 * MB}, {5, 5 * MB, 1 * MB}, {10, 5 * MB, 1 * MB}},
         std::nullopt},
        {"a full disk with growing files", {{0, 0, 0}, {1, 1 * MB, 0}, {2, 2 * MB, 0}}, 2},
        {"a burst long ago no longer counts: the rate is the last 10 s's",
         {{0, 0, 600 * MB}, {1, 100 * MB, 500 * MB}, {12, 101 * MB, 499 * MB}, {13, 101 * MB, 499 * MB},
          {14, 102 * MB, 498 * MB}},
         std::nullopt},
        {"a burst now counts at once",
         {{0, 0, 900 * MB}, {10, 10 * MB, 890 * MB}, {20, 20 * MB, 880 * MB}, {21, 60 * MB, 840 * MB}}, 3},
    };
    for (const auto& c : cases) {
        DiskRunway runway;
        std::optional<size_t> warned;
        for (size_t i = 0; i < c.readings.size(); ++i) {
            const auto& r = c.readings[i];
            if (runway.update(r.time, r.written, r.free)) {
                EXPECT_FALSE(warned) << c.name << ": said twice";
                warned = i;
            }
        }
        EXPECT_EQ(warned, c.warnsAt) << c.name;
    }
}

TEST(DiskRunwayTest, SecondsLeft) {
    EXPECT_DOUBLE_EQ(DiskRunway::secondsLeft(300 * MB, double(MB)), 300.0);
    EXPECT_DOUBLE_EQ(DiskRunway::secondsLeft(-5, double(MB)), 0.0);
    EXPECT_TRUE(std::isinf(DiskRunway::secondsLeft(MB, 0.0)));
    EXPECT_TRUE(std::isinf(DiskRunway::secondsLeft(MB, -10.0)));
}

}  // namespace
}  // namespace quill::test
