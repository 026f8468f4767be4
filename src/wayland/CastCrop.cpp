#include "wayland/CastCrop.h"

#include <algorithm>
#include <cmath>

namespace quill {

PixelRect castCropRect(int frameWidth, int frameHeight, double logicalWidth, double logicalHeight,
                       const std::optional<Rect>& sourceRect) {
    if (frameWidth <= 0 || frameHeight <= 0) return {};
    if (!sourceRect) return {0, 0, frameWidth, frameHeight};
    double sx = logicalWidth > 0 ? frameWidth / logicalWidth : 1.0;
    double sy = logicalHeight > 0 ? frameHeight / logicalHeight : 1.0;
    int left = std::max(0, int(std::floor(sourceRect->x * sx)));
    int top = std::max(0, int(std::floor(sourceRect->y * sy)));
    int right = std::min(frameWidth, int(std::ceil((sourceRect->x + sourceRect->width) * sx)));
    int bottom = std::min(frameHeight, int(std::ceil((sourceRect->y + sourceRect->height) * sy)));
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

}  // namespace quill
