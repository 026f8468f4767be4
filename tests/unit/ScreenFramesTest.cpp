#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "x11/ScreenFrames.h"

namespace quill {
namespace {

const RandrMonitor kLeft{11, false, {0, 0, 1920, 1080}};
const RandrMonitor kRight{12, true, {1920, 200, 2560, 1440}};

TEST(ScreenFramesTest, PrimaryComesFirstAndIsTheOrigin) {
    auto screens = screensFromMonitors({kLeft, kRight}, std::nullopt);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].displayNumber, 12u);
    EXPECT_EQ(screens[0].frame, (Rect{0, 0, 2560, 1440}));
    EXPECT_EQ(screens[0].visibleFrame, screens[0].frame);
    EXPECT_EQ(screens[1].displayNumber, 11u);
    // Root (0, 0) is (-1920, -200) in global space.
    EXPECT_EQ(screens[1].frame, (Rect{-1920, -200, 1920, 1080}));
}

TEST(ScreenFramesTest, WithoutAPrimaryTheFirstMonitorLeads) {
    RandrMonitor right = kRight;
    right.primary = false;
    auto screens = screensFromMonitors({kLeft, right}, std::nullopt);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].displayNumber, 11u);
    EXPECT_EQ(screens[1].frame, (Rect{1920, 200, 2560, 1440}));
    EXPECT_TRUE(screensFromMonitors({}, std::nullopt).empty());
}

TEST(ScreenFramesTest, VisibleFrameIsTheWorkAreaWithinEachMonitor) {
    // A 30-pixel top panel across both monitors and a 40-pixel bottom dock on the left one.
    Rect workArea{0, 30, 4480, 1010};
    auto screens = screensFromMonitors({kLeft, RandrMonitor{12, false, {1920, 0, 1920, 1080}}}, workArea);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].visibleFrame, (Rect{0, 30, 1920, 1010}));
    EXPECT_EQ(screens[1].visibleFrame, (Rect{1920, 30, 1920, 1010}));
    // A work area that misses a monitor leaves that monitor whole.
    screens = screensFromMonitors({kLeft, kRight}, Rect{0, 0, 1920, 1080});
    EXPECT_EQ(screens[0].visibleFrame, screens[0].frame);
}

TEST(ScreenFramesTest, RootAndGlobalSpaceRoundTrip) {
    std::vector<RandrMonitor> monitors = {kLeft, kRight};
    Rect bubble{2300, 1228, 176, 176};  // bottom right of the primary, in global space
    Rect root = rootFromGlobal(bubble, monitors);
    EXPECT_EQ(root, (Rect{1920 + 2300, 200 + 1228, 176, 176}));
    EXPECT_EQ(globalFromRoot(root, monitors), bubble);
}

}  // namespace
}  // namespace quill
