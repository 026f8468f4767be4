/*
 * Checks PixelRegion against a brute-force bitmap model over a 64 by 48 canvas, using randomly
 * placed rectangles and holes, then covers a few fixed cases by hand.
 */
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "x11/PixelRegion.h"

namespace quill {
namespace {

// The region as a bitmap over a small canvas, for comparison with a brute-force model.
std::vector<int> coverage(const PixelRegion& region, int width, int height) {
    // Each pixel counts one hit per rectangle covering it, so overlapping rectangles show up as a
    // 2 and can never equal the 0/1 model.
    std::vector<int> hits(size_t(width) * height, 0);
    for (const PixelRect& rect : region.rects())
        for (int y = rect.y; y < rect.maxY(); ++y)
            for (int x = rect.x; x < rect.maxX(); ++x) ++hits[size_t(y) * width + x];
    return hits;
}

TEST(PixelRegion, SubtractingKeepsExactlyThePixelsOutsideTheHoles) {
    const int width = 64, height = 48;
    // A fixed seed makes every run use the same trials.
    std::mt19937 random(7);
    // Ranges start 8 below zero so rectangles can stick out past the top and left edges, and size
    // 0 produces empty rectangles.
    std::uniform_int_distribution<int> x(-8, width), y(-8, height), size(0, 40);
    for (int trial = 0; trial < 200; ++trial) {
        PixelRect start{x(random), y(random), size(random), size(random)};
        // Only the starting rectangle is clipped to the canvas; holes may extend beyond it, and
        // the model marks only canvas pixels.
        start = start.intersection({0, 0, width, height});
        PixelRegion region(start);
        std::vector<int> expected(size_t(width) * height, 0);
        for (int py = start.y; py < start.maxY(); ++py)
            for (int px = start.x; px < start.maxX(); ++px) expected[size_t(py) * width + px] = 1;
        for (int holes = 0; holes < 6; ++holes) {
            PixelRect hole{x(random), y(random), size(random), size(random)};
            region.subtract(hole);
            for (int py = 0; py < height; ++py)
                for (int px = 0; px < width; ++px)
                    if (px >= hole.x && px < hole.maxX() && py >= hole.y && py < hole.maxY())
                        expected[size_t(py) * width + px] = 0;
        }
        // Every pixel once at most (the rectangles are disjoint) and exactly the expected ones.
        ASSERT_EQ(coverage(region, width, height), expected) << "trial " << trial;
        long long area = 0;
        for (int hit : expected) area += hit;
        EXPECT_EQ(region.area(), area);
        EXPECT_EQ(region.isEmpty(), area == 0);
    }
}

TEST(PixelRegion, EdgeCases) {
    PixelRegion empty(PixelRect{5, 5, 0, 10});
    EXPECT_TRUE(empty.isEmpty());

    PixelRegion whole(PixelRect{0, 0, 10, 10});
    whole.subtract({20, 20, 5, 5});  // far away: unchanged
    ASSERT_EQ(whole.rects().size(), 1u);
    EXPECT_EQ(whole.rects()[0], (PixelRect{0, 0, 10, 10}));
    whole.subtract({3, 3, 4, 4});  // a hole in the middle: four pieces
    EXPECT_EQ(whole.rects().size(), 4u);
    // A 4 by 4 hole taken from a 10 by 10 square leaves 100 - 16 = 84 pixels.
    EXPECT_EQ(whole.area(), 84);
    whole.subtract({-1, -1, 12, 12});  // covered entirely
    EXPECT_TRUE(whole.isEmpty());
}

}  // namespace
}  // namespace quill
