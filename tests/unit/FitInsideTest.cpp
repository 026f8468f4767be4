#include <gtest/gtest.h>

#include "base/FitInside.h"

namespace quill {
namespace {

TEST(FitInside, FitsTheSourceCentredOnEvenPixels) {
    struct Case {
        int sourceWidth, sourceHeight, targetWidth, targetHeight;
        PixelRect expected;
    };
    const Case cases[] = {
        {1920, 1080, 1280, 720, {0, 0, 1280, 720}},   // same aspect: fills
        {160, 160, 320, 180, {70, 0, 180, 180}},      // square in wide: bars left and right
        {1280, 720, 640, 640, {0, 140, 640, 360}},    // wide in square: bars above and below
        {1000, 333, 320, 240, {0, 66, 320, 106}},     // odd result rounded down to even
        {640, 480, 2, 2, {0, 0, 2, 2}},               // the smallest target
        {0, 480, 320, 240, {}},                       // an empty source
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(::testing::Message() << each.sourceWidth << "x" << each.sourceHeight << " in "
                                          << each.targetWidth << "x" << each.targetHeight);
        PixelRect fitted = fitInsideRect(each.sourceWidth, each.sourceHeight, each.targetWidth, each.targetHeight);
        EXPECT_EQ(fitted, each.expected);
    }
}

}  // namespace
}  // namespace quill
