/*
 * Converts a cast frame's cursor position from frame pixels to display points, or gives none when
 * the metadata is invalid or the position lies off the picture.
 */
#include "wayland/CursorMeta.h"

namespace quill {

std::optional<Point> cursorOnDisplay(const spa_meta_cursor& meta, const CastPicture& picture) {
    const PixelRect& pixels = picture.pixels;
    if (!spa_meta_cursor_is_valid(&meta) || pixels.isEmpty()) return std::nullopt;
    if (meta.position.x < pixels.x || meta.position.y < pixels.y || meta.position.x >= pixels.maxX() ||
        meta.position.y >= pixels.maxY())
        return std::nullopt;
    // Example: x 300, picture starting at pixel 100, 2 pixels per point, origin 50 gives 50 + 200
    // / 2 = 150.
    return Point{picture.origin.x + (meta.position.x - pixels.x) / picture.pixelsPerPointX,
                 picture.origin.y + (meta.position.y - pixels.y) / picture.pixelsPerPointY};
}

}  // namespace quill
