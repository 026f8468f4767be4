#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "x11/CaptureArea.h"
#include "x11/ScaledDraw.h"

namespace quill {
namespace {

TEST(DisplayCaptureArea, CropsRoundsAndClipsToTheDisplay) {
    const PixelRect left{0, 0, 1920, 1080};
    const PixelRect right{1920, 0, 1920, 1080};  // a second monitor to the right
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        PixelRect display;
        std::optional<Rect> source;
        PixelRect expected;
    };
    const Case cases[] = {
        {left, std::nullopt, left},
        {right, std::nullopt, right},
        {left, Rect{100, 50, 800, 600}, {100, 50, 800, 600}},
        {right, Rect{100, 50, 800, 600}, {2020, 50, 800, 600}},        // relative to the display
        {left, Rect{100.4, 49.6, 800.2, 600.3}, {100, 50, 801, 600}},  // edges round to the nearest pixel
        {left, Rect{900, 50, -800, 600}, {100, 50, 800, 600}},         // negative width
        {left, Rect{1800, 1000, 400, 400}, {1800, 1000, 120, 80}},     // partly outside
        {left, Rect{-50, -50, 100, 100}, {0, 0, 50, 50}},
        {right, Rect{-100, 0, 50, 50}, {}},                            // on the other display: nothing
        {left, Rect{0, 0, 1e300, 1e300}, left},                        // huge values do not overflow
        {left, Rect{nan, 0, 10, 10}, {}},
        {left, Rect{0, 0, inf, 10}, {}},
        {left, Rect{10, 10, 0, 10}, {}},
    };
    for (const Case& c : cases) {
        PixelRect area = displayCaptureArea(c.display, c.source);
        EXPECT_EQ(area.isEmpty(), c.expected.isEmpty());
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(area, c.expected) << "source " << (c.source ? c.source->x : -1) << "," << (c.source ? c.source->y : -1);
        }
    }
}

TEST(PixelRect, IntersectionAndContainment) {
    PixelRect a{0, 0, 100, 100};
    EXPECT_EQ(a.intersection({50, 60, 100, 100}), (PixelRect{50, 60, 50, 40}));
    EXPECT_TRUE(a.intersection({100, 0, 10, 10}).isEmpty());  // touching edges share nothing
    EXPECT_TRUE(a.contains({0, 0, 100, 100}));
    EXPECT_TRUE(a.contains({10, 10, 1, 1}));
    EXPECT_FALSE(a.contains({10, 10, 91, 1}));
    EXPECT_FALSE(a.contains({}));
}

TEST(ScaledDraw, MapsOutputPixelsOntoThePicture) {
    struct Case {
        PixelRect area;
        int width, height;
        PixelRect picture, visible;
        PixelRect target;
        double scaleX, scaleY, offsetX, offsetY;
    };
    const Case cases[] = {
        // same size: a plain copy at the window's place
        {{0, 0, 1920, 1080}, 1920, 1080, {100, 200, 300, 150}, {100, 200, 300, 150}, {100, 200, 300, 150}, 1, 1, -100,
         -200},
        // a monitor to the right: coordinates relative to its corner
        {{1920, 0, 1920, 1080}, 1920, 1080, {2000, 10, 50, 50}, {2000, 10, 50, 50}, {80, 10, 50, 50}, 1, 1, -80, -10},
        // two thirds: 1.5 source pixels per output pixel
        {{0, 0, 1920, 1080}, 1280, 720, {150, 75, 300, 150}, {150, 75, 300, 150}, {100, 50, 200, 100}, 1.5, 1.5, -150,
         -75},
        // edges that fall inside output pixels take those pixels
        {{0, 0, 1920, 1080}, 1280, 720, {1, 1, 3, 3}, {1, 1, 3, 3}, {0, 0, 3, 3}, 1.5, 1.5, -1, -1},
        // a crop scaled up, the window partly outside it
        {{100, 100, 200, 100}, 400, 200, {50, 150, 100, 100}, {100, 150, 50, 50}, {0, 100, 100, 100}, 0.5, 0.5, 50, -50},
        // a window's client area cut out of its frame's pixmap
        {{4, 20, 400, 300}, 800, 600, {0, 0, 408, 324}, {4, 20, 400, 300}, {0, 0, 800, 600}, 0.5, 0.5, 4, 20},
    };
    for (const Case& c : cases) {
        ScaledDraw draw = scaledDraw(c.area, c.width, c.height, c.picture, c.visible);
        EXPECT_EQ(draw.target, c.target) << c.picture.x << "," << c.picture.y;
        EXPECT_DOUBLE_EQ(draw.scaleX, c.scaleX);
        EXPECT_DOUBLE_EQ(draw.scaleY, c.scaleY);
        EXPECT_DOUBLE_EQ(draw.offsetX, c.offsetX);
        EXPECT_DOUBLE_EQ(draw.offsetY, c.offsetY);
        EXPECT_EQ(draw.isScaled(), c.scaleX != 1 || c.scaleY != 1);
        // The visible part's corners land inside the target.
        double u = (c.visible.x - c.area.x) / draw.scaleX, v = (c.visible.y - c.area.y) / draw.scaleY;
        if (u >= 0 && v >= 0) {
            EXPECT_LE(draw.target.x, u);
            EXPECT_LE(draw.target.y, v);
        }
    }
}

TEST(ScaledDraw, ClipsToTheOutput) {
    ScaledDraw draw = scaledDraw({0, 0, 1920, 1080}, 960, 540, {1800, 1000, 400, 400}, {1800, 1000, 120, 80});
    EXPECT_EQ(draw.target, (PixelRect{900, 500, 60, 40}));
    EXPECT_TRUE(scaledDraw({}, 960, 540, {0, 0, 10, 10}, {0, 0, 10, 10}).target.isEmpty());
}

}  // namespace
}  // namespace quill
