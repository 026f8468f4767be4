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

// A window or display keeps filling the video while it has the size it had at
// the start (an odd side loses its last pixel rather than being scaled); once
// resized, it is fitted with bars.
TEST(FitInside, APictureFillsAtItsStartSizeAndIsFittedOnceResized) {
    struct Case {
        const char* what;
        int width, height;
        bool startSize;
        PixelRect expected;
    };
    const Case cases[] = {
        {"start size", 900, 600, true, {0, 0, 900, 600}},
        {"odd start size: last column and row cut", 901, 601, true, {0, 0, 901, 601}},
        {"start size larger than the video (maxWidth)", 1800, 1200, true, {0, 0, 900, 600}},
        {"resized narrower: bars left and right", 450, 600, false, {224, 0, 450, 600}},
        {"resized wider: bars above and below", 1800, 600, false, {0, 150, 900, 300}},
        {"resized to the same aspect: fills", 1800, 1200, false, {0, 0, 900, 600}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pictureRect(c.width, c.height, 900, 600, c.startSize), c.expected) << c.what;
}

}  // namespace
}  // namespace quill
