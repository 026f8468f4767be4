/*
 * Draws a cropped rectangle of a 32-bit frame into the video's NV12 picture. When pictureRect says
 * the rectangle fills the picture, it is converted straight into it. Otherwise it is converted
 * into the cached fitted_ picture, which is copied row by row onto a black background at the
 * placed offset.
 */
#include "wayland/CastFrameConverter.h"

#include <cstring>

namespace quill {
namespace {

// Video-range black.
constexpr uint8_t kBlackLuma = 16, kNeutralChroma = 128;

}  // namespace

void CastFrameConverter::convert(const uint8_t* pixels, int stride, PixelOrder order, const PixelRect& crop,
                                 bool startSize, NV12Image& out) {
    // Four bytes per pixel, whatever the byte order.
    const uint8_t* origin = pixels + ptrdiff_t(crop.y) * stride + ptrdiff_t(crop.x) * 4;
    PixelRect place = pictureRect(crop.width, crop.height, out.width, out.height, startSize);
    if (place.width >= out.width && place.height >= out.height) {
        // Filling the video: scaled to it, or at its own size with an odd
        // last column or row cut.
        bool cut = place.width > out.width || place.height > out.height;
        // When cut, the source is read at the output size, so no scaling happens and the surplus
        // columns or rows are skipped; otherwise the converter scales the crop to the output.
        converter_.convert(origin, stride, cut ? out.width : crop.width, cut ? out.height : crop.height, order, out);
        return;
    }
    // fitted_ is reallocated only when the placed size changes, so steady frames reuse it.
    if (fitted_.width != place.width || fitted_.height != place.height) fitted_ = NV12Image(place.width, place.height);
    converter_.convert(origin, stride, crop.width, crop.height, order, fitted_);
    // The whole picture is cleared to black every frame before the fitted image is copied in.
    std::memset(out.y(), kBlackLuma, size_t(out.strideY) * size_t(out.height));
    std::memset(out.uv(), kNeutralChroma, size_t(out.strideUV) * size_t(out.height / 2));
    for (int row = 0; row < place.height; ++row)
        std::memcpy(out.y() + size_t(place.y + row) * size_t(out.strideY) + size_t(place.x),
                    fitted_.y() + size_t(row) * size_t(fitted_.strideY), size_t(place.width));
    // Chroma has one row per two luma rows, and an interleaved UV row has one byte per luma
    // column, so the row offset halves while the column offset does not.
    for (int row = 0; row < place.height / 2; ++row)
        std::memcpy(out.uv() + size_t(place.y / 2 + row) * size_t(out.strideUV) + size_t(place.x),
                    fitted_.uv() + size_t(row) * size_t(fitted_.strideUV), size_t(place.width));
}

}  // namespace quill
