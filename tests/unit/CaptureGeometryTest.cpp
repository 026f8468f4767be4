#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "session/CaptureGeometry.h"

namespace quill {
namespace {

TEST(FrameRate, DefaultsAndClamps) {
    struct Case { std::optional<int64_t> requested; int expected; };
    for (auto c : {Case{std::nullopt, 60}, Case{10, 15}, Case{0, 15}, Case{-5, 15}, Case{15, 15}, Case{30, 30},
                   Case{120, 120}, Case{200, 120}, Case{std::numeric_limits<int64_t>::max(), 120},
                   Case{std::numeric_limits<int64_t>::min(), 15}}) {
        EXPECT_EQ(frameRate(c.requested), c.expected) << (c.requested ? *c.requested : -999);
    }
}

TEST(PixelSize, ScalesLimitsAndRoundsToEven) {
    struct Case {
        double w, h, scale;
        std::optional<int64_t> maxWidth;
        PixelSize expected;
    };
    const Case cases[] = {
        {2560, 1440, 2, std::nullopt, {3840, 2160}},  // 5120x2880 limited by the default
        {1000, 3000, 1, 1920, {640, 1920}},           // portrait: the height is the longer side
        {1001, 601, 1, std::nullopt, {1000, 600}},    // odd sizes drop to even
        {1, 1, 1, std::nullopt, {2, 2}},              // tiny sources become 2x2
        {1920, 1080, 1, 1920, {1920, 1080}},          // limit equal to the longer side: unchanged
        {1921, 1081, 1, 4000, {1920, 1080}},          // limit above: only the even rounding
        {1920, 1080, 1, 0, {2, 2}},                   // a zero limit shrinks everything to 2x2
        {1920, 1080, 1, -100, {2, 2}},                // so does a negative one
        {100.9, 50.9, 1.5, std::nullopt, {150, 76}},  // fractions dropped after scaling
        {std::nan(""), 100, 1, std::nullopt, {2, 100}},
        {1e300, 1e300, 2, std::nullopt, {3840, 3840}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pixelSize(c.w, c.h, c.scale, c.maxWidth), c.expected) << c.w << "x" << c.h << " @" << c.scale;
    }
}

TEST(TrackOffset, NeverNegative) {
    EXPECT_DOUBLE_EQ(trackOffset(10.25, 10.0), 0.25);
    EXPECT_EQ(trackOffset(9.5, 10.0), 0.0);
    EXPECT_EQ(trackOffset(10.0, 10.0), 0.0);
    EXPECT_EQ(trackOffset(std::nan(""), 10.0), 0.0);
}

TEST(WebcamPosition, FractionsOfTheFrameClamped) {
    Rect frame{100, 50, 1000, 500};
    struct Case { Point center; double x, y; };
    for (auto c : {Case{{100, 50}, 0.1, 0.1},      // top-left corner
                   Case{{5000, 5000}, 0.9, 0.9},   // beyond the lower right
                   Case{{600, 300}, 0.5, 0.5},
                   Case{{400, 450}, 0.3, 0.8}}) {
        auto p = webcamPosition(c.center, frame);
        EXPECT_DOUBLE_EQ(p.x, c.x);
        EXPECT_DOUBLE_EQ(p.y, c.y);
    }
    auto degenerate = webcamPosition({100, 50}, Rect{100, 50, 0, 0});  // 0/0 is not a number
    EXPECT_DOUBLE_EQ(degenerate.x, 0.1);
    EXPECT_DOUBLE_EQ(degenerate.y, 0.1);
}

}  // namespace
}  // namespace quill
