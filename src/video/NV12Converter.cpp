#include "video/NV12Converter.h"

#include <algorithm>

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

namespace quill {
namespace {

// Rows converted at a time: a strip's chroma planes are still in the cache
// when they are interleaved. Even, so that strips keep the chroma row pairs.
constexpr int kStripRows = 32;

}  // namespace

// libyuv's full-range ("J") conversion, a strip at a time, its separate
// chroma planes then interleaved. Its video-range path rounds chroma down and
// puts saturated colours up to 4 levels off once a player has decoded them;
// full range keeps them within 2 at the same speed.
void NV12Converter::toNV12(const uint8_t* pixels, int stride, int width, int height, PixelOrder order, uint8_t* y,
                           int strideY, uint8_t* uv, int strideUV) {
    const int chromaWidth = (width + 1) / 2;
    const size_t chromaSize = size_t(chromaWidth) * size_t(kStripRows / 2);
    if (planeU_.size() < chromaSize) planeU_.resize(chromaSize);
    if (planeV_.size() < chromaSize) planeV_.resize(chromaSize);
    for (int row = 0; row < height; row += kStripRows) {
        const int rows = std::min(kStripRows, height - row);
        const uint8_t* source = pixels + size_t(row) * size_t(stride);
        uint8_t* luma = y + size_t(row) * size_t(strideY);
        // libyuv names formats by their little-endian word: its "ARGB" is B, G, R, A in memory.
        if (order == PixelOrder::bgrx)
            libyuv::ARGBToJ420(source, stride, luma, strideY, planeU_.data(), chromaWidth, planeV_.data(), chromaWidth,
                               width, rows);
        else
            libyuv::ABGRToJ420(source, stride, luma, strideY, planeU_.data(), chromaWidth, planeV_.data(), chromaWidth,
                               width, rows);
        libyuv::MergeUVPlane(planeU_.data(), chromaWidth, planeV_.data(), chromaWidth,
                             uv + size_t(row / 2) * size_t(strideUV), strideUV, chromaWidth, (rows + 1) / 2);
    }
}

void NV12Converter::convertBand(const uint8_t* pixels, int stride, const RowBand& band, PixelOrder order,
                                NV12Image& out) {
    toNV12(pixels + size_t(band.first) * size_t(stride), stride, out.width, band.rows, order,
           out.y() + size_t(band.first) * size_t(out.strideY), out.strideY,
           out.uv() + size_t(band.first / 2) * size_t(out.strideUV), out.strideUV);
}

void NV12Converter::convert(const uint8_t* pixels, int stride, int width, int height, PixelOrder order,
                            NV12Image& out) {
    if (width == out.width && height == out.height) {
        toNV12(pixels, stride, width, height, order, out.y(), out.strideY, out.uv(), out.strideUV);
        return;
    }
    // Odd sizes round the chroma plane up.
    int strideUV = (width + 1) / 2 * 2;
    size_t lumaSize = size_t(width) * size_t(height);
    size_t chromaSize = size_t(strideUV) * size_t((height + 1) / 2);
    scratch_.resize(lumaSize + chromaSize);
    uint8_t* y = scratch_.data();
    uint8_t* uv = scratch_.data() + lumaSize;
    toNV12(pixels, stride, width, height, order, y, width, uv, strideUV);
    libyuv::NV12Scale(y, width, uv, strideUV, width, height, out.y(), out.strideY, out.uv(), out.strideUV, out.width,
                      out.height, libyuv::kFilterBilinear);
}

}  // namespace quill
