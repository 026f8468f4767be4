#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "pulse/AudioTimeline.h"

namespace quill {
namespace {

constexpr int kRate = 48000;
constexpr int kChunk = 480;  // 10 ms
constexpr double kChunkSeconds = double(kChunk) / kRate;

TEST(AudioTimeline, FirstChunkTakesItsEstimate) {
    AudioTimeline timeline(kRate);
    EXPECT_DOUBLE_EQ(timeline.place(100.25, kChunk), 100.25);
}

TEST(AudioTimeline, JitteryEstimatesGiveContiguousTimes) {
    AudioTimeline timeline(kRate);
    const double start = 50.0;
    // +-2 ms of jitter around the true capture times.
    const double jitter[] = {0.002, -0.0015, 0.001, -0.002, 0.0005, 0.0018, -0.0009, 0.0};
    double previous = timeline.place(start, kChunk);
    for (int i = 1; i < 400; ++i) {
        double truth = start + i * kChunkSeconds;
        double placed = timeline.place(truth + jitter[i % 8], kChunk);
        // Each chunk starts within a small fraction of a millisecond of the previous one's end...
        EXPECT_NEAR(placed, previous + kChunkSeconds, 0.0002) << i;
        // ...and the run stays within the jitter of the true times.
        EXPECT_NEAR(placed, truth, 0.0021) << i;
        previous = placed;
    }
}

TEST(AudioTimeline, FollowsASlowDriftAndResyncsOnAJump) {
    AudioTimeline timeline(kRate);
    // The sound card's clock runs 0.1 % fast against the host clock.
    double placed = 0;
    for (int i = 0; i < 1000; ++i) placed = timeline.place(10.0 + i * kChunkSeconds * 1.001, kChunk);
    EXPECT_NEAR(placed, 10.0 + 999 * kChunkSeconds * 1.001, 0.002);
    // The server lost half a second: the next chunk starts a new run at its estimate.
    double late = 10.0 + 1000 * kChunkSeconds * 1.001 + 0.5;
    EXPECT_DOUBLE_EQ(timeline.place(late, kChunk), late);
}

TEST(AudioTimeline, ReportedHolesMoveTheNextChunk) {
    AudioTimeline timeline(kRate);
    double first = timeline.place(5.0, kChunk);
    timeline.skip(kChunk * 3);  // 30 ms the server says it dropped
    double next = timeline.place(5.0 + 4 * kChunkSeconds, kChunk);
    EXPECT_NEAR(next, first + 4 * kChunkSeconds, 1e-9);
}

}  // namespace
}  // namespace quill
