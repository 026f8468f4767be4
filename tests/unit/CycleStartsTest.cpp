#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "pulse/CycleStarts.h"

namespace quill {
namespace {

// Heads of a stream of 256-frame chunks: every `cycle` frames from `offset`,
// and, every `strayEvery`th cycle, a stray head `stray` frames into it (a
// later chunk of the cycle read apart). Returns what the learner says of each.
struct Heads {
    int64_t cycle;
    int64_t offset;
    int strayEvery;  // 0: none
    int64_t stray;
};

TEST(CycleStarts, FindsTheGraphsBufferSizeAndLeavesOutTheHeadsOffIt) {
    struct Row {
        const char* name;
        Heads heads;
        int64_t cycle;  // what it should find
    };
    const std::vector<Row> rows = {
        {"one chunk a cycle", {256, 0, 0, 0}, 0},
        {"one chunk a cycle, pieces read apart cannot be", {256, 0, 3, 0}, 0},
        {"1024 frames a cycle", {1024, 0, 0, 0}, 1024},
        {"1024 frames a cycle, from a cycle that began mid-stream", {1024, 768, 0, 0}, 1024},
        {"1024 frames a cycle, a third read apart", {1024, 256, 3, 512}, 1024},
        {"2048 frames a cycle, a quarter read apart", {2048, 0, 4, 768}, 2048},
        {"512 frames a cycle", {512, 256, 0, 0}, 512},
    };
    for (const Row& row : rows) {
        CycleStarts starts;
        int wrong = 0;
        for (int c = 0; c < 400; ++c) {
            const int64_t begin = row.heads.offset + c * row.heads.cycle;
            // Until enough heads have come, every head counts.
            if (!starts.observe(begin, 256) && c >= CycleStarts::kEnough) ++wrong;
            if (row.heads.strayEvery > 0 && c % row.heads.strayEvery == 0 && row.heads.stray > 0 &&
                c >= CycleStarts::kEnough && row.cycle > 0 && starts.observe(begin + row.heads.stray, 256))
                ++wrong;
        }
        EXPECT_EQ(starts.cycle(), row.cycle) << row.name;
        EXPECT_EQ(wrong, 0) << row.name;
    }
}

// The graph's buffer size grows from 256 to 1024 frames mid-stream, with
// cycles that no longer begin at a multiple of 1024: the new place is learned
// within the recent heads.
TEST(CycleStarts, FollowsAChangeOfBufferSize) {
    CycleStarts starts;
    int64_t frame = 0;
    for (int c = 0; c < 301; ++c, frame += 256) starts.observe(frame, 256);
    EXPECT_EQ(starts.cycle(), 0);
    for (int c = 0; c < CycleStarts::kRecent; ++c, frame += 1024) starts.observe(frame, 256);
    EXPECT_EQ(starts.cycle(), 1024);
    EXPECT_TRUE(starts.observe(frame, 256));
    EXPECT_FALSE(starts.observe(frame + 256, 256));
}

}  // namespace
}  // namespace quill
