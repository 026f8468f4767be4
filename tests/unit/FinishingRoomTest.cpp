// The reserve for finishing a recording's files and what the start says of
// the free space.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "session/FinishingRoom.h"

namespace quill::test {
namespace {

constexpr int64_t KB = int64_t(1) << 10;
constexpr int64_t MB = int64_t(1) << 20;

TEST(FinishingRoomTest, TheReserveHoldsTheIndexesEventsAndManifestAndGrowsWithTheRecording) {
    struct Case {
        int tracks;
        double seconds;
        int64_t reserve;
    };
    const Case cases[] = {
        {1, 0, 64 * KB + 16 * KB},
        {4, 0, 64 * KB + 4 * 16 * KB},
        {0, 0, 64 * KB + 16 * KB},            // never less than one track's
        {3, -5, 64 * KB + 3 * 16 * KB},       // a clock that went back
        {3, 60, 64 * KB + 3 * 16 * KB + 60 * (3 * 40 + 4096)},
        {4, 3600, 64 * KB + 4 * 16 * KB + 3600 * (4 * 40 + 4096)},  // an hour: under 16 MB
    };
    for (const auto& c : cases)
        EXPECT_EQ(finishingReserve(c.tracks, c.seconds), c.reserve) << c.tracks << " tracks, " << c.seconds << " s";
    // What 8.5 MB once was for a 1080p60 recording of a minute is now a
    // few hundred KB: the fragments in flight have room of their own.
    EXPECT_LT(finishingReserve(3, 60), 1 * MB);
}

TEST(FinishingRoomTest, TheStartSaysWhenTheDiskHoldsOnlyAFewSecondsOrNothing) {
    const int64_t reserve = 512 * KB;
    const int64_t rate = 2 * MB;  // bytes a second at the highest bit rates
    struct Case {
        int64_t free;
        std::optional<std::string> error;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {100 * MB, std::nullopt, std::nullopt},  // 49 s
        {61 * MB, std::nullopt, std::nullopt},   // 30 s: enough
        {16 * MB, std::nullopt, "Only 16.0 MB of disk space is free for this recording: it may stop after 7 seconds."},
        {6 * MB, std::nullopt, "Only 6.0 MB of disk space is free for this recording: it may stop after 2 seconds."},
        {reserve + MB + 1, std::nullopt,
         "Only 1.5 MB of disk space is free for this recording: it may stop after 1 seconds."},
        {reserve + MB - 1, "Not enough disk space to record: 1.5 MB free in the output directory's file system.",
         std::nullopt},
        {0, "Not enough disk space to record: 0 bytes free in the output directory's file system.", std::nullopt},
    };
    for (const auto& c : cases) {
        FreeSpaceVerdict verdict = judgeFreeSpace(c.free, reserve, rate);
        EXPECT_EQ(verdict.error, c.error) << c.free;
        EXPECT_EQ(verdict.warning, c.warning) << c.free;
    }
}

TEST(FinishingRoomTest, SizesForPeople) {
    EXPECT_EQ(describeBytes(0), "0 bytes");
    EXPECT_EQ(describeBytes(1023), "1023 bytes");
    EXPECT_EQ(describeBytes(512 * KB), "512 KB");
    EXPECT_EQ(describeBytes(5 * MB + 900 * KB), "5.9 MB");
    EXPECT_EQ(describeBytes(3 * 1024 * MB), "3.0 GB");
}

}  // namespace
}  // namespace quill::test
