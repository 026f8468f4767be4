#include <memory>

#include <gtest/gtest.h>

#include "x11/BubbleCanvas.h"

namespace quill {
namespace {

constexpr int kSize = BubbleCanvas::kSize;

int green(const BubbleCanvas& canvas, int x, int y) { return (canvas.pixels()[y * kSize + x] >> 8) & 0xFF; }
bool isGrey(uint32_t p) { return (p & 0xFF) == ((p >> 8) & 0xFF) && (p & 0xFF) == ((p >> 16) & 0xFF); }

// A camera picture: bright on its left third, mid grey in the middle, dark on its right third.
NV12Image thirds(int width, int height) {
    NV12Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.y()[y * image.strideY + x] = x < width / 3 ? 235 : x < 2 * width / 3 ? 126 : 16;
    std::fill(image.uv(), image.uv() + image.strideUV * (height / 2), 128);
    return image;
}

TEST(BubbleCanvasTest, PlaceholderShowsDiscGlyphAndRing) {
    BubbleCanvas canvas;
    canvas.compose(0, true);
    EXPECT_EQ(green(canvas, 88, 88), 154);  // glyph: white 0.55 over the disc
    EXPECT_EQ(green(canvas, 88, 30), 31);   // the disc: white 0.12
    EXPECT_EQ(green(canvas, 88, 1), 221);   // the ring: white 0.85 over the disc
    EXPECT_EQ(green(canvas, 1, 88), 221);
    EXPECT_EQ(green(canvas, 88, 5), 31);    // inside the ring
    for (uint32_t p : canvas.pixels()) EXPECT_TRUE(isGrey(p));
    canvas.compose(0, false);
    EXPECT_EQ(green(canvas, 88, 88), 31);  // placeholder hidden
    EXPECT_EQ(green(canvas, 88, 1), 221);
}

TEST(BubbleCanvasTest, PictureIsMirroredAndFillsTheDisc) {
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{640, 480}, std::pair{480, 640}}) {
        SCOPED_TRACE(w);
        BubbleCanvas canvas;
        EXPECT_FALSE(canvas.hasPicture());
        canvas.setPicture(thirds(w, h));
        ASSERT_TRUE(canvas.hasPicture());
        canvas.compose(1, false);
        // The camera's left shows on the right, like a looking glass.
        EXPECT_GT(green(canvas, 150, 88), 245);
        EXPECT_LT(green(canvas, 25, 88), 5);
        // The ring stays on top.
        EXPECT_GE(green(canvas, 88, 1), 210);
    }
}

TEST(BubbleCanvasTest, WideCameraIsCroppedAtItsCentre) {
    // 1280×720 cropped to its middle 720×720: the middle third (426..853)
    // covers about 59% of the crop, centred.
    BubbleCanvas canvas;
    canvas.setPicture(thirds(1280, 720));
    canvas.compose(1, false);
    for (int x : {40, 88, 136}) EXPECT_NEAR(green(canvas, x, 88), 126, 3) << x;
}

TEST(BubbleCanvasTest, PictureOpacityBlendsOverTheDisc) {
    BubbleCanvas canvas;
    canvas.setPicture(thirds(640, 480));
    canvas.compose(0.5, false);
    int right = green(canvas, 150, 88);  // 255 white over 31 at half strength
    EXPECT_NEAR(right, (31 + 255) / 2, 2);
    canvas.compose(0, true);
    EXPECT_EQ(green(canvas, 88, 88), 154);  // nothing of the picture at opacity 0
}

TEST(BubbleCanvasTest, DiscIsTheInscribedCircle) {
    EXPECT_TRUE(BubbleCanvas::insideDisc(88, 88));
    EXPECT_TRUE(BubbleCanvas::insideDisc(0, 88));
    EXPECT_TRUE(BubbleCanvas::insideDisc(175, 87));
    EXPECT_FALSE(BubbleCanvas::insideDisc(0, 0));
    EXPECT_FALSE(BubbleCanvas::insideDisc(175, 175));
    EXPECT_FALSE(BubbleCanvas::insideDisc(25, 25));
    int inside = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) inside += BubbleCanvas::insideDisc(x, y);
    EXPECT_NEAR(inside, 3.14159265 * 88 * 88, 200);
}

}  // namespace
}  // namespace quill
