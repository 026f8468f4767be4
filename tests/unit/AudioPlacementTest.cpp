/*
 * Checks placeAudioChunk against a table of chunks. Each case gives where the stream has been
 * placed up to, the chunk's own start time and its frame count. It then checks how many frames of
 * silence go before the chunk and how many of its own frames are skipped.
 */
#include <gtest/gtest.h>

#include "ffmpeg/AudioPlacement.h"

namespace quill {
namespace {

TEST(AudioPlacement, GapsBecomeSilenceAndOverlapsAndEarlyFramesAreSkipped) {
    struct Case {
        const char* name;
        double placed, time;
        int64_t frames;
        int64_t silence, skip;
    };
    const int rate = 48000;
    const double tolerance = 0.05;
    // At 48000 frames a second, a chunk at 1.5 s after 1.0 s placed gets 0.5 × 48000 = 24000
    // frames of silence. One at 0.9 s overlaps by 0.1 s, so 4800 are skipped. One at -0.01 s loses
    // 480 frames before 0, tolerance or not.
    const Case cases[] = {
        {"on time", 1.0, 1.0, 480, 0, 0},
        {"jitter within the tolerance is ignored", 1.0, 1.04, 480, 0, 0},
        {"early jitter within the tolerance is ignored", 1.0, 0.96, 480, 0, 0},
        {"a gap is filled", 1.0, 1.5, 480, 24000, 0},
        {"an overlap is skipped", 1.0, 0.9, 9600, 0, 4800},
        {"a chunk wholly overlapped is skipped whole", 1.0, 0.5, 480, 0, 480},
        {"frames before the start are cut exactly", 0.0, -0.01, 960, 0, 480},
        {"a chunk before the start is skipped whole", 0.0, -0.5, 480, 0, 480},
        {"the first chunk late after the start gets silence first", 0.0, 0.25, 480, 12000, 0},
        {"nothing to place", 0.0, 0.0, 0, 0, 0},
    };
    for (const auto& each : cases) {
        // SCOPED_TRACE puts the case's name into any failure reported in this pass.
        SCOPED_TRACE(each.name);
        AudioPlacement placement = placeAudioChunk(each.placed, each.time, each.frames, rate, tolerance);
        EXPECT_EQ(placement.silenceFrames, each.silence);
        EXPECT_EQ(placement.skipFrames, each.skip);
    }
}

}  // namespace
}  // namespace quill
