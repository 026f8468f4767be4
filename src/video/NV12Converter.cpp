#include "video/NV12Converter.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>

namespace quill {
namespace {

void toNV12(const uint8_t* pixels, int stride, int width, int height, PixelOrder order, uint8_t* y, int strideY,
            uint8_t* uv, int strideUV) {
    // libyuv names formats by their little-endian word: its "ARGB" is B, G, R, A in memory.
    if (order == PixelOrder::bgrx)
        libyuv::ARGBToNV12(pixels, stride, y, strideY, uv, strideUV, width, height);
    else
        libyuv::ABGRToNV12(pixels, stride, y, strideY, uv, strideUV, width, height);
}

}  // namespace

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
