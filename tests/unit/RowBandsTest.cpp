/*
 * Checks rowBands(height, count), which splits a frame's rows into up to count consecutive bands.
 * For each case the exact bands are compared, and every band must start on an even row, every band
 * but the last must hold an even number of rows, and together the bands must cover each row once.
 * For example, 1082 rows form 541 pairs; split four ways that gives 136, 135, 135 and 135 pairs,
 * so the first band has 272 rows. A zero height or count gives no bands.
 */
#include <gtest/gtest.h>

#include <vector>

#include "video/RowBands.h"

namespace quill {
namespace {

TEST(RowBands, SplitsOnEvenRowsAndCoversEveryRowOnce) {
    // count is the number of bands asked for; when there are fewer row pairs than that, fewer
    // bands come back, as in the 3-row case.
    struct Case {
        int height, count;
        std::vector<RowBand> bands;
    };
    const Case cases[] = {
        {2160, 4, {{0, 540}, {540, 540}, {1080, 540}, {1620, 540}}},
        {1440, 3, {{0, 480}, {480, 480}, {960, 480}}},
        {1080, 4, {{0, 270}, {270, 270}, {540, 270}, {810, 270}}},  // 270 is even: pairs 135 each
        {1082, 4, {{0, 272}, {272, 270}, {542, 270}, {812, 270}}},
        {11, 2, {{0, 6}, {6, 5}}},                                   // the odd row ends the last band
        {7, 4, {{0, 2}, {2, 2}, {4, 2}, {6, 1}}},
        {3, 4, {{0, 2}, {2, 1}}},                                    // not two rows for each band
        {1080, 1, {{0, 1080}}},
        {0, 4, {}},
        {100, 0, {}},
    };
    // Beyond the exact table, walks the bands to prove they are contiguous, even-aligned and
    // complete.
    for (const auto& each : cases) {
        auto bands = rowBands(each.height, each.count);
        EXPECT_EQ(bands, each.bands) << each.height << " rows in " << each.count;
        int next = 0;
        for (size_t i = 0; i < bands.size(); ++i) {
            EXPECT_EQ(bands[i].first, next);
            EXPECT_EQ(bands[i].first % 2, 0);
            if (i + 1 < bands.size()) {
                EXPECT_EQ(bands[i].rows % 2, 0);
            }
            next += bands[i].rows;
        }
        // An empty result covers nothing, so the running total must then be 0 rather than the
        // height.
        EXPECT_EQ(next, bands.empty() ? 0 : each.height);
    }
}

}  // namespace
}  // namespace quill
