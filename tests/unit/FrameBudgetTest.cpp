#include <gtest/gtest.h>

#include "video/FrameBudget.h"

namespace quill {
namespace {

TEST(FrameBudget, NV12BytesRoundChromaUp) {
    EXPECT_EQ(nv12Bytes(1920, 1080), size_t(1920 * 1080 * 3 / 2));
    EXPECT_EQ(nv12Bytes(3, 3), size_t(9 + 4 * 2));  // chroma 2x2 pairs, each two bytes wide
    EXPECT_EQ(nv12Bytes(0, 1080), size_t(0));
}

TEST(FrameBudget, PicturesWithinABudgetFromTwoToTheMost) {
    const size_t budget = size_t(40) << 20;
    struct Case {
        size_t budget;
        int width, height, most, pictures;
    };
    const Case cases[] = {
        {budget, 1920, 1080, 6, 6},  // 3 MB each: the most
        {budget, 2560, 1440, 6, 6},  // 5.5 MB each: seven would fit
        {budget, 3840, 2160, 6, 3},   // 12.4 MB each
        {budget, 7680, 4320, 6, 2},   // 50 MB each: never fewer than two
        {budget, 1920, 1080, 1, 1},   // a queue of one stays one
        {budget, 0, 0, 6, 6},         // no size yet: the most
        {size_t(10) << 20, 1920, 1080, 6, 3},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(picturesWithin(each.budget, each.width, each.height, each.most), each.pictures)
            << each.width << "x" << each.height << " most " << each.most;
    }
}

TEST(FrameBudget, PicturesFrom1440pOnAreAllMadeAheadSmallerOnesThoseForChanges) {
    struct Case {
        int width, height;
        size_t pictures, ahead;
    };
    const Case cases[] = {
        {3840, 2160, 5, 5},  // every one
        {2560, 1440, 7, 7},  // the smallest made ahead
        {1440, 2560, 7, 7},  // upright: the same bytes
        {2558, 1440, 7, 4},  // just smaller: those that changes on a still screen use
        {1920, 1080, 8, 4},
        {1920, 1080, 3, 3},  // never more than the capture has
        {0, 0, 8, 0},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(picturesMadeAhead(each.width, each.height, each.pictures), each.ahead)
            << each.width << "x" << each.height;
    }
}

}  // namespace
}  // namespace quill
