#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "support/ColourChart.h"
#include "video/NV12Converter.h"

namespace quill {
namespace {

struct YUV {
    int y, u, v;
};

// BT.601 video range, which the files are tagged with (NV12Image).
YUV bt601(int r, int g, int b) {
    double y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
    double u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
    double v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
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

}  // namespace
}  // namespace quill
