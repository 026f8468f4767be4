// What a sound track's watch says about sound that never reached its file.
#include <gtest/gtest.h>

#include "base/SoundGaps.h"

namespace quill {
namespace {

// With 480-sample chunks at 48000 Hz each chunk lasts 10 ms, so a chunk stamped at pts should be
// followed by one stamped pts + 0.010.
constexpr int kRate = 48000;
constexpr int64_t kChunk = 480;  // 10 ms

struct Step {
    double pts;
    // false means the chunk arrived but was not written; consecutive untaken chunks merge into one
    // piece.
    bool taken = true;
};

// The expected totals after all steps, and every log line and warning that the notices produced,
// in order.
struct Case {
    const char* name;
    std::vector<Step> steps;
    int pieces;
    double secondsLost;
    std::vector<std::string> logLines;
    std::vector<std::string> warnings;
};

// A piece is reported only once a taken chunk follows it: with chunks at t and t + 0.010 ending at
// t + 0.020, a chunk at t + 0.520 reveals 0.500 s lost at 0.02 s. Gaps of 2 ms or overlaps give
// nothing, the 10 ms and 100 ms holes get a log line only, and the first 300 ms hole is the first
// to warn.
TEST(SoundGapsTest, SaysEachPieceLostOnceTheSoundGoesOnAndWarnsOfTheFirstSurelyLost) {
    const double t = 1000.0;
    const std::vector<Case> cases = {
        {"contiguous", {{t}, {t + 0.010}, {t + 0.020}, {t + 0.030}}, 0, 0, {}, {}},
        {"jitter within the tolerance", {{t}, {t + 0.012}, {t + 0.021}}, 0, 0, {}, {}},
        {"overlapping stamps", {{t}, {t + 0.005}, {t + 0.015}}, 0, 0, {}, {}},
        {"a long hole in the stamps",
         {{t}, {t + 0.010}, {t + 0.520}, {t + 0.530}},
         1,
         0.500,
         {"mic sound: 0.500 s missing at 0.02 s into the track (it never came; filled with silence)"},
         {"Some mic sound is missing from the recording (0.50 s at 0.0 s); silence takes its place."}},
        {"samples the writer could not take, as one piece",
         {{t}, {t + 0.010, false}, {t + 0.020, false}, {t + 0.030, false}, {t + 0.040}},
         1,
         0.030,
         {"mic sound: 0.030 s missing at 0.01 s into the track (the writer was too far behind to take it; filled with "
          "silence)"},
         {"Some mic sound is missing from the recording (0.03 s at 0.0 s); silence takes its place."}},
        {"a second piece is logged without a warning",
         {{t}, {t + 2.0}, {t + 2.010, false}, {t + 2.020}},
         2,
         1.990 + 0.010,
         {"mic sound: 1.990 s missing at 0.01 s into the track (it never came; filled with silence)",
          "mic sound: 0.010 s missing at 2.01 s into the track (the writer was too far behind to take it; filled with "
          "silence)"},
         {"Some mic sound is missing from the recording (1.99 s at 0.0 s); silence takes its place."}},
        {"short holes in the stamps are logged, and the first long one warns",
         {{t}, {t + 0.020}, {t + 0.030}, {t + 0.140}, {t + 0.450}, {t + 0.460}},
         3,
         0.010 + 0.100 + 0.300,
         {"mic sound: 0.010 s missing at 0.01 s into the track (it never came; filled with silence)",
          "mic sound: 0.100 s missing at 0.04 s into the track (it never came; filled with silence)",
          "mic sound: 0.300 s missing at 0.15 s into the track (it never came; filled with silence)"},
         {"Some mic sound is missing from the recording (0.30 s at 0.1 s); silence takes its place."}},
        {"a piece still being lost is not said yet", {{t}, {t + 0.010, false}, {t + 0.5, false}}, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoundGaps gaps("mic");
        std::vector<std::string> logLines, warnings;
        for (const auto& step : c.steps) {
            // sample returns a notice only when a piece ends; a warning is present on at most one
            // of them in each case here.
            if (auto notice = gaps.sample(step.pts, kChunk, kRate, step.taken)) {
                logLines.push_back(notice->logLine);
                if (notice->warning) warnings.push_back(*notice->warning);
            }
        }
        EXPECT_EQ(gaps.pieces(), c.pieces);
        EXPECT_NEAR(gaps.secondsLost(), c.secondsLost, 1e-9);
        EXPECT_EQ(logLines, c.logLines);
        EXPECT_EQ(warnings, c.warnings);
    }
}

// Only kPiecesSaid pieces produce a line, but all of them are still counted.
TEST(SoundGapsTest, PastTheFirstPiecesOnlyAudibleOnesGetALineButAllAreCounted) {
    SoundGaps gaps("system");
    double t = 0;
    int lines = 0;
    for (int piece = 0; piece < SoundGaps::kPiecesSaid + 5; ++piece) {
        gaps.sample(t, kChunk, kRate, true);
        // The next chunk starts 20 ms after this one, 10 ms after it ends, which leaves a 10 ms
        // hole.
        t += 0.010 + 0.010;  // a 10 ms hole after each chunk
        if (gaps.sample(t, kChunk, kRate, true)) ++lines;
        t += 0.010;
    }
    EXPECT_EQ(lines, SoundGaps::kPiecesSaid);
    // The last chunk ended at t, so a chunk stamped t + 0.1 shows a 100 ms hole, which is reported
    // even past the limit.
    EXPECT_TRUE(gaps.sample(t + 0.1, kChunk, kRate, true)) << "a 100 ms piece is always said";
    EXPECT_EQ(gaps.pieces(), SoundGaps::kPiecesSaid + 6);
}

// The first chunk ends at 10.010, so the chunk at 10.5 shows one piece of 0.490 s.
TEST(SoundGapsTest, SummaryGivesThePiecesAndTheirLength) {
    SoundGaps gaps("system");
    gaps.sample(10.0, kChunk, kRate, true);
    gaps.sample(10.5, kChunk, kRate, true);
    EXPECT_EQ(gaps.summary(), "system sound: 1 piece missing, 0.490 s in all");
}

}  // namespace
}  // namespace quill
