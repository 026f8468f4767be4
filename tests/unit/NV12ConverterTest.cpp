#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/ColourChart.h"
#include "video/NV12Converter.h"
#include "video/RowBands.h"

namespace quill {
namespace {

struct YUV {
    int y, u, v;
};

// BT.601 in full range, which screen recordings are tagged with.
YUV bt601(int r, int g, int b) {
    double y = 0.299 * r + 0.587 * g + 0.114 * b;
    double u = 128 + (b - y) / 1.772;
    double v = 128 + (r - y) / 1.402;
    return {int(y + 0.5), int(u + 0.5), int(v + 0.5)};
}

YUV pixelAt(const NV12Image& image, int x, int y) {
    const uint8_t* uv = image.uv() + size_t(y / 2) * image.strideUV + size_t(x / 2) * 2;
    return {image.y()[size_t(y) * image.strideY + x], uv[0], uv[1]};
}

// libyuv's integer arithmetic lands within a level or two of the exact values;
// its filtered chroma scaling rounds down by up to two more.
void expectNear(const YUV& actual, const YUV& expected, const char* what, int tolerance = 2) {
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.u, expected.u, tolerance) << what;
    EXPECT_NEAR(actual.v, expected.v, tolerance) << what;
}

// 32-bit pixels of one colour in the given byte order, with a padded stride.
std::vector<uint8_t> solid(int width, int height, int stride, PixelOrder order, int r, int g, int b) {
    std::vector<uint8_t> pixels(size_t(stride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[size_t(y) * stride + size_t(x) * 4];
            p[0] = uint8_t(order == PixelOrder::bgrx ? b : r);
            p[1] = uint8_t(g);
            p[2] = uint8_t(order == PixelOrder::bgrx ? r : b);
            p[3] = 0;  // X servers leave the padding byte undefined
        }
    return pixels;
}

TEST(NV12Converter, ChartColoursInBothByteOrdersMatchTheBT601Formula) {
    NV12Converter converter;
    for (PixelOrder order : {PixelOrder::bgrx, PixelOrder::rgbx})
        for (uint32_t rgb : test::kColourChart) {
            int r = int(rgb >> 16) & 0xff, g = int(rgb >> 8) & 0xff, b = int(rgb) & 0xff;
            auto pixels = solid(32, 16, 32 * 4 + 64, order, r, g, b);
            NV12Image image(32, 16);
            converter.convert(pixels.data(), 32 * 4 + 64, 32, 16, order, image);
            YUV expected = bt601(r, g, b);
            char name[32];
            std::snprintf(name, sizeof name, "#%06x order %d", unsigned(rgb), int(order));
            for (auto [x, y] : {std::pair{0, 0}, {31, 15}, {16, 8}}) expectNear(pixelAt(image, x, y), expected, name);
        }
}

TEST(NV12Converter, ScalesToThePictureSize) {
    // Left half red, right half blue, odd sizes on the way.
    const int width = 101, height = 61;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            bool left = x < width / 2;
            p[0] = left ? 0 : 255;  // B
            p[1] = 0;
            p[2] = left ? 255 : 0;  // R
            p[3] = 255;
        }
    NV12Converter converter;
    for (auto [w, h] : {std::pair{40, 24}, {200, 120}}) {
        NV12Image image(w, h);
        converter.convert(pixels.data(), width * 4, width, height, PixelOrder::bgrx, image);
        expectNear(pixelAt(image, w / 4, h / 2), bt601(255, 0, 0), "left quarter", 4);
        expectNear(pixelAt(image, 3 * w / 4, h / 2), bt601(0, 0, 255), "right quarter", 4);
    }
}

TEST(NV12Converter, BandsConvertedApartMakeTheSamePictureAsOneConversion) {
    // A noisy picture, so that any row or chroma pair out of place shows;
    // bands of unequal heights among them.
    for (auto [width, height, count] : {std::tuple{64, 38, 4}, {50, 48, 3}, {34, 8, 4}, {66, 100, 7}}) {
        const int stride = width * 4 + 16;
        std::vector<uint8_t> pixels(size_t(stride) * size_t(height));
        uint32_t state = 12345;
        for (auto& byte : pixels) {
            state = state * 1103515245u + 12345u;
            byte = uint8_t(state >> 16);
        }
        NV12Image whole(width, height);
        NV12Converter().convert(pixels.data(), stride, width, height, PixelOrder::bgrx, whole);
        NV12Image banded(width, height);
        std::vector<RowBand> bands = rowBands(height, count);
        ASSERT_EQ(int(bands.size()), count);
        // Each band by a converter of its own, last band first.
        std::vector<NV12Converter> converters(bands.size());
        for (size_t i = bands.size(); i-- > 0;)
            converters[i].convertBand(pixels.data(), stride, bands[i], PixelOrder::bgrx, banded);
        EXPECT_EQ(banded.bytes, whole.bytes) << width << "x" << height << " in " << count << " bands";
    }
}

}  // namespace
}  // namespace quill
