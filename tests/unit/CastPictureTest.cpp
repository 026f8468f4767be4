// Where a screen cast's picture lies on its frames (VideoCrop metadata, GNOME's
// window casts), what of it a recording shows, and how it goes into the video.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include "wayland/CastCrop.h"
#include "wayland/CastFrameConverter.h"

namespace quill {
namespace {

TEST(CastPictureTest, VideoCropMetadataIsReadAsItCame) {
    // A header meta comes first and the VideoCrop meta second, so videoCropOf must find the crop
    // by its type rather than by its place in the array.
    spa_meta_region region{};
    region.region.position = {12, 34};
    region.region.size = {958, 704};
    spa_meta_header header{};
    spa_meta metas[] = {{SPA_META_Header, sizeof header, &header}, {SPA_META_VideoCrop, sizeof region, &region}};
    spa_buffer buffer{};
    buffer.n_metas = 2;
    buffer.metas = metas;
    EXPECT_EQ(videoCropOf(buffer), (PixelRect{12, 34, 958, 704}));

    // A zero-size region marks nothing, so it reads as no crop.
    region.region.size = {0, 0};  // nothing marked
    EXPECT_EQ(videoCropOf(buffer), std::nullopt);

    // With n_metas at 1, only the header entry is visible.
    buffer.n_metas = 1;  // no VideoCrop metadata at all
    EXPECT_EQ(videoCropOf(buffer), std::nullopt);

    // The declared size is 4 bytes short of a region, so the data is not read.
    spa_meta tooSmall[] = {{SPA_META_VideoCrop, sizeof(spa_meta_region) - 4, &region}};
    buffer.n_metas = 1;
    buffer.metas = tooSmall;
    EXPECT_EQ(videoCropOf(buffer), std::nullopt) << "metadata smaller than a region is not read";
}

struct PictureCase {
    const char* what;
    int frameWidth, frameHeight;
    std::optional<PixelRect> videoCrop;
    double logicalWidth, logicalHeight;
    std::optional<Rect> source;  // points from the picture's top-left corner
    PixelRect picture, crop;     // expected
    // Pixels per point are expected to be the same on both axes in every case.
    double pixelsPerPoint;
};

TEST(CastPictureTest, TheCropMarksThePictureAndTheSourceIsCutFromIt) {
    // For example, a 3840-pixel frame over 1920 points gives 2 pixels a point. The source 10,20
    // offset by the picture's corner 100,50 gives 110,70. The source 600,400 becomes 700,450, and
    // the picture's right and bottom edges at 740 and 530 cut it to 40x80.
    const PictureCase cases[] = {
        {"a display: the whole frame", 1920, 1080, std::nullopt, 1920, 1080, std::nullopt,
         {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1},
        {"a display that marks its whole frame", 1920, 1080, PixelRect{0, 0, 1920, 1080}, 1920, 1080, std::nullopt,
         {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1},
        {"GNOME's window: top-left part of a monitor-sized frame", 1920, 1080, PixelRect{0, 0, 958, 704}, 1920, 1080,
         std::nullopt, {0, 0, 958, 704}, {0, 0, 958, 704}, 1},
        {"a window on a scale-2 monitor", 3840, 2160, PixelRect{0, 0, 1916, 1408}, 1920, 1080, std::nullopt,
         {0, 0, 1916, 1408}, {0, 0, 1916, 1408}, 2},
        {"a window larger than its monitor: clipped to the frame", 1920, 1080, PixelRect{0, 0, 2500, 1200}, 1920,
         1080, std::nullopt, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1},
        {"a crop off the frame: the whole frame", 1920, 1080, PixelRect{2000, 0, 100, 100}, 1920, 1080, std::nullopt,
         {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1},
        {"an area of a picture that does not start at the corner", 1920, 1080, PixelRect{100, 50, 640, 480}, 1920,
         1080, Rect{10, 20, 100, 100}, {100, 50, 640, 480}, {110, 70, 100, 100}, 1},
        {"an area reaching past the picture: clipped to it", 1920, 1080, PixelRect{100, 50, 640, 480}, 1920, 1080,
         Rect{600, 400, 100, 100}, {100, 50, 640, 480}, {700, 450, 40, 80}, 1},
        {"no logical size: a pixel a point", 800, 600, std::nullopt, 0, 0, Rect{10, 10, 20, 20},
         {0, 0, 800, 600}, {10, 10, 20, 20}, 1},
    };
    for (const PictureCase& c : cases) {
        CastPicture picture =
            castPicture(c.frameWidth, c.frameHeight, c.videoCrop, c.logicalWidth, c.logicalHeight, {});
        EXPECT_EQ(picture.pixels, c.picture) << c.what;
        EXPECT_DOUBLE_EQ(picture.pixelsPerPointX, c.pixelsPerPoint) << c.what;
        EXPECT_DOUBLE_EQ(picture.pixelsPerPointY, c.pixelsPerPoint) << c.what;
        // castCropRect turns the optional source, in points, into frame pixels inside the picture;
        // with no source it gives the whole picture.
        EXPECT_EQ(castCropRect(picture, c.source), c.crop) << c.what;
    }
}

// A BGRx frame, red all over except a white picture at the top-left corner,
// the way GNOME casts a window.
std::vector<uint8_t> windowFrame(int width, int height, const PixelRect& window) {
    // Rows are packed with no padding, so the stride is width times 4.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            // The window's right and bottom edges are exclusive, so a 32-wide window covers x from
            // 0 to 31.
            bool inside = x >= window.x && x < window.maxX() && y >= window.y && y < window.maxY();
            p[0] = inside ? 255 : 0;    // B
            p[1] = inside ? 255 : 0;    // G
            // Red is full everywhere, so pixels inside the window are white and those outside are
            // pure red.
            p[2] = 255;                 // R
            p[3] = 255;
        }
    return pixels;
}

struct PlacementCase {
    const char* what;
    PixelRect window;  // the picture on the 96x64 frame
    // Passed to convert: true expects the picture to fill the video, false fits it with bars.
    bool startSize;
    PixelRect expected;  // where it goes in the 32x24 video; black around it
};

// Video-range black around the picture, the picture white (full range), and
// nothing of the frame outside the picture.
TEST(CastPictureTest, ThePictureFillsTheVideoAtItsStartSizeAndIsFittedWithBarsOnceResized) {
    constexpr int kFrameWidth = 96, kFrameHeight = 64, kVideoWidth = 32, kVideoHeight = 24;
    // A 16x24 picture fitted to 32x24 keeps a height of 24 and is centred at x (32-16)/2 = 8. A
    // 64x24 picture scales by half to 32x12 at y (24-12)/2 = 6. A 64x48 picture has the video's
    // 4:3 shape and fills it.
    const PlacementCase cases[] = {
        {"the start size", {0, 0, 32, 24}, true, {0, 0, 32, 24}},
        {"an odd start size: the last column and row cut", {0, 0, 33, 25}, true, {0, 0, 32, 24}},
        {"a start size larger than the video: scaled to fill", {0, 0, 64, 48}, true, {0, 0, 32, 24}},
        {"resized narrower: bars left and right", {0, 0, 16, 24}, false, {8, 0, 16, 24}},
        {"resized wider: bars above and below", {0, 0, 64, 24}, false, {0, 6, 32, 12}},
        {"resized to twice the size: fills", {0, 0, 64, 48}, false, {0, 0, 32, 24}},
    };
    for (const PlacementCase& c : cases) {
        auto frame = windowFrame(kFrameWidth, kFrameHeight, c.window);
        // The window is given as the crop and the frame size as the logical size, so there is one
        // pixel a point.
        CastPicture picture = castPicture(kFrameWidth, kFrameHeight, c.window, kFrameWidth, kFrameHeight, {});
        PixelRect crop = castCropRect(picture, std::nullopt);
        NV12Image out(kVideoWidth, kVideoHeight);
        CastFrameConverter converter;
        // A stride of 96*4 = 384 bytes matches the packed frame.
        converter.convert(frame.data(), kFrameWidth * 4, PixelOrder::bgrx, crop, c.startSize, out);
        // Away from the picture's edges (scaling blends them), luma says what is where.
        for (int y = 0; y < kVideoHeight; ++y)
            for (int x = 0; x < kVideoWidth; ++x) {
                // Pixels in the two-pixel band between inner and outer are skipped because scaling
                // blends them.
                PixelRect inner{c.expected.x + 1, c.expected.y + 1, c.expected.width - 2, c.expected.height - 2};
                PixelRect outer{c.expected.x - 1, c.expected.y - 1, c.expected.width + 2, c.expected.height + 2};
                PixelRect here{x, y, 1, 1};
                int luma = out.y()[size_t(y) * size_t(out.strideY) + size_t(x)];
                if (inner.contains(here)) {
                    // Full-range white must stay above video-range white, 235.
                    EXPECT_GT(luma, 235) << c.what << " at " << x << "," << y;
                } else if (!outer.contains(here)) {
                    // Exactly 16, video-range black: red from outside the picture leaking in would
                    // give a higher luma.
                    EXPECT_EQ(luma, 16) << c.what << " at " << x << "," << y;
                }
            }
    }
}

}  // namespace
}  // namespace quill
