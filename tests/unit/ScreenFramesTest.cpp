#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "x11/ScreenFrames.h"

namespace quill {
namespace {

TEST(ScreenFramesTest, FlipTurnsTopLeftIntoBottomLeftAndBack) {
    struct Case {
        Rect global;
        double primaryHeight;
        Rect flipped;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1920, 1080}, 1080, {0, 0, 1920, 1080}},
        {{1708, 868, 176, 176}, 1080, {1708, 36, 176, 176}},
        {{-1920, -300, 1280, 1024}, 1080, {-1920, 356, 1280, 1024}},  // above and left of the primary
        {{100, 1080, 200, 100}, 1080, {100, -100, 200, 100}},          // below it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flipVertically(c.global, c.primaryHeight), c.flipped);
        EXPECT_EQ(flipVertically(c.flipped, c.primaryHeight), c.global);
    }
}

const RandrMonitor kLeft{11, false, {0, 0, 1920, 1080}};
const RandrMonitor kRight{12, true, {1920, 200, 2560, 1440}};

TEST(ScreenFramesTest, PrimaryComesFirstAndIsTheOrigin) {
    auto screens = screensFromMonitors({kLeft, kRight}, std::nullopt);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].displayNumber, 12u);
    EXPECT_EQ(screens[0].frame, (Rect{0, 0, 2560, 1440}));
    EXPECT_EQ(screens[0].visibleFrame, screens[0].frame);
    EXPECT_EQ(screens[1].displayNumber, 11u);
    // Root (0, 0) is (-1920, -200) in global space; its bottom edge is 880 below the origin.
    EXPECT_EQ(screens[1].frame, (Rect{-1920, 560, 1920, 1080}));
}

TEST(ScreenFramesTest, WithoutAPrimaryTheFirstMonitorLeads) {
    RandrMonitor right = kRight;
    right.primary = false;
    auto screens = screensFromMonitors({kLeft, right}, std::nullopt);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].displayNumber, 11u);
    EXPECT_EQ(screens[1].frame, (Rect{1920, -560, 2560, 1440}));  // reaches 560 below the primary
    EXPECT_TRUE(screensFromMonitors({}, std::nullopt).empty());
}

TEST(ScreenFramesTest, VisibleFrameIsTheWorkAreaWithinEachMonitor) {
    // A 30-pixel top panel across both monitors and a 40-pixel bottom dock on the left one.
    Rect workArea{0, 30, 4480, 1010};
    auto screens = screensFromMonitors({kLeft, RandrMonitor{12, false, {1920, 0, 1920, 1080}}}, workArea);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].visibleFrame, (Rect{0, 40, 1920, 1010}));
    EXPECT_EQ(screens[1].visibleFrame, (Rect{1920, 40, 1920, 1010}));
    // A work area that misses a monitor leaves that monitor whole.
    screens = screensFromMonitors({kLeft, kRight}, Rect{0, 0, 1920, 1080});
    EXPECT_EQ(screens[0].visibleFrame, screens[0].frame);
}

TEST(ScreenFramesTest, RootAndScreenSpaceRoundTrip) {
    std::vector<RandrMonitor> monitors = {kLeft, kRight};
    Rect bubble{2300, 36, 176, 176};  // bottom right of the primary, in window-system space
    Rect root = rootFromScreenSpace(bubble, monitors);
    EXPECT_EQ(root, (Rect{1920 + 2300, 200 + 1440 - 36 - 176, 176, 176}));
    EXPECT_EQ(screenSpaceFromRoot(root, monitors), bubble);
}

}  // namespace
}  // namespace quill
