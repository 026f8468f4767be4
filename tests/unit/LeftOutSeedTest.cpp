/*
 * The test checks leftOutSeed, which, for the window at a given index in a bottom-to-top stack,
 * returns the region of that window covered by windows above it whose flag is set. The region is
 * given relative to the window's corner, overlapping covers are counted once, and an index past
 * the end gives an empty region.
 */
#include <vector>

#include <gtest/gtest.h>

#include "x11/LeftOutSeed.h"

namespace quill {
namespace {

long long area(const PixelRegion& region) { return region.area(); }

// Uses half-open bounds: a rectangle covers x up to maxX but not maxX itself.
bool covers(const PixelRegion& region, int x, int y) {
    for (const PixelRect& rect : region.rects())
        if (x >= rect.x && x < rect.maxX() && y >= rect.y && y < rect.maxY()) return true;
    return false;
}

struct SeedCase {
    const char* name;
    std::vector<StackedWindow> stack;  // bottom to top
    size_t index;
    long long area;  // of the seed
    std::vector<std::pair<int, int>> inside, outside;  // points relative to the window's corner
};

TEST(LeftOutSeed, OnlyLeftOutWindowsAboveCountAndOverlapsAreCountedOnce) {
    // The window spans x 100 to 300 and y 100 to 200, so the part of a window above it that falls
    // outside this range is clipped away.
    const PixelRect window{100, 100, 200, 100};
    // Trace of the part case: 250..300 by 150..200 overlaps, which is 50 by 50 at 150,50 relative
    // to the corner. In the overlap case, x 100..250 is 150 wide and not 200, because shared area
    // counts once.
    const std::vector<SeedCase> cases = {
        {"nothing above", {{window, false}}, 0, 0, {}, {{0, 0}}},
        {"a left-out window above, in part",
         {{window, false}, {{250, 150, 100, 100}, true}},
         0,
         50 * 50,
         {{150, 50}, {199, 99}},
         {{149, 50}, {150, 49}}},
        {"a left-out window below does not count",
         {{{250, 150, 100, 100}, true}, {window, false}},
         1,
         0,
         {},
         {{150, 50}}},
        {"a window above that is not left out does not count",
         {{window, false}, {{250, 150, 100, 100}, false}},
         0,
         0,
         {},
         {{150, 50}}},
        {"left out, with another window between",
         {{window, false}, {{120, 120, 50, 50}, false}, {{90, 90, 40, 40}, true}},
         0,
         30 * 30,
         {{0, 0}, {29, 29}},
         {{30, 30}}},
        {"two overlapping left-out windows",
         {{window, false}, {{100, 100, 100, 100}, true}, {{150, 100, 100, 100}, true}},
         0,
         150 * 100,
         {{0, 0}, {149, 99}},
         {{150, 0}}},
        {"a left-out window beside it", {{window, false}, {{300, 100, 50, 50}, true}}, 0, 0, {}, {{199, 0}}},
        {"no such window", {{window, false}}, 3, 0, {}, {}},
    };
    for (const SeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed depends only on windows above the index, so the left-out window below in the
        // third case adds nothing.
        PixelRegion seed = leftOutSeed(c.stack, c.index);
        EXPECT_EQ(area(seed), c.area);
        for (auto [x, y] : c.inside) EXPECT_TRUE(covers(seed, x, y)) << x << "," << y;
        for (auto [x, y] : c.outside) EXPECT_FALSE(covers(seed, x, y)) << x << "," << y;
    }
}

}  // namespace
}  // namespace quill
