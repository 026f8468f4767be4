#pragma once
#include <cstdint>
#include <vector>

#include "platform/MediaSample.h"
#include "video/RowBands.h"

namespace quill {

// Byte order of 32-bit pixels in memory.
enum class PixelOrder { bgrx, rgbx };

// Turns 32-bit pixels into NV12 (BT.601, full range) with libyuv's SIMD
// paths, scaling bilinearly to the picture's size when the sizes differ.
// Converting before scaling moves 1.5 instead of 4 bytes per pixel through the
// scaler.
class NV12Converter {
public:
    void convert(const uint8_t* pixels, int stride, int width, int height, PixelOrder order, NV12Image& out);
    // Converts rows `band.first` to `band.first + band.rows` of a picture of
    // `out`'s size (no scaling): `pixels` is the picture's first row. Bands
    // start on even rows (see rowBands), so that each has chroma rows of its
    // own and converters may fill different bands of one picture at once.
    void convertBand(const uint8_t* pixels, int stride, const RowBand& band, PixelOrder order, NV12Image& out);

private:
    void toNV12(const uint8_t* pixels, int stride, int width, int height, PixelOrder order, uint8_t* y, int strideY,
                uint8_t* uv, int strideUV);

    std::vector<uint8_t> scratch_;  // NV12 at the source size, when scaling
    std::vector<uint8_t> planeU_, planeV_;  // one strip's chroma planes
};

}  // namespace quill
