/*
 * Maps cast frames onto display geometry. castPicture chooses a frame's valid pixel area and its
 * pixels per point, and videoCropOf reads the VideoCrop region from a PipeWire buffer.
 * castCropRect turns a source rectangle in points into pixels of that area.
 */
#include "wayland/CastCrop.h"

#include <algorithm>
#include <cmath>

#include <spa/buffer/meta.h>

namespace quill {

CastPicture castPicture(int frameWidth, int frameHeight, const std::optional<PixelRect>& videoCrop,
                        double logicalWidth, double logicalHeight, Point origin) {
    CastPicture picture;
    // Negative frame sizes clamp to an empty frame.
    const PixelRect frame{0, 0, std::max(0, frameWidth), std::max(0, frameHeight)};
    picture.pixels = frame;
    if (videoCrop) {
        PixelRect valid = videoCrop->intersection(frame);
        // A crop lying entirely outside the frame falls back to the whole frame.
        if (!valid.isEmpty()) picture.pixels = valid;
    }
    // Scale stays 1 unless both values are positive; 3840 pixels over 1920 points gives 2.
    if (logicalWidth > 0 && frameWidth > 0) picture.pixelsPerPointX = frameWidth / logicalWidth;
    if (logicalHeight > 0 && frameHeight > 0) picture.pixelsPerPointY = frameHeight / logicalHeight;
    picture.origin = origin;
    return picture;
}

std::optional<PixelRect> videoCropOf(const spa_buffer& buffer) {
    auto* crop = static_cast<const spa_meta_region*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    // A zero-width or zero-height region counts as no crop.
    if (!crop || crop->region.size.width == 0 || crop->region.size.height == 0) return std::nullopt;
    return PixelRect{crop->region.position.x, crop->region.position.y, int(crop->region.size.width),
                     int(crop->region.size.height)};
}

PixelRect castCropRect(const CastPicture& picture, const std::optional<Rect>& sourceRect) {
    const PixelRect& all = picture.pixels;
    if (all.isEmpty()) return {};
    if (!sourceRect) return all;
    const double sx = picture.pixelsPerPointX, sy = picture.pixelsPerPointY;
    // Floor on the left and top edges and ceil on the right and bottom round outwards. At scale
    // 1.5, x 3.3 and width 2 give left 4 and right 8, a width of 4, before clipping to the
    // picture.
    int left = std::max(all.x, all.x + int(std::floor(sourceRect->x * sx)));
    int top = std::max(all.y, all.y + int(std::floor(sourceRect->y * sy)));
    int right = std::min(all.maxX(), all.x + int(std::ceil((sourceRect->x + sourceRect->width) * sx)));
    int bottom = std::min(all.maxY(), all.y + int(std::ceil((sourceRect->y + sourceRect->height) * sy)));
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

}  // namespace quill
