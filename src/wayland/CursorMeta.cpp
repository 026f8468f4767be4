#include "wayland/CursorMeta.h"

namespace quill {

std::optional<Point> cursorOnDisplay(const spa_meta_cursor& meta, int frameWidth, int frameHeight,
                                     const Rect& display) {
    if (!spa_meta_cursor_is_valid(&meta) || frameWidth <= 0 || frameHeight <= 0) return std::nullopt;
    if (meta.position.x < 0 || meta.position.y < 0 || meta.position.x >= frameWidth || meta.position.y >= frameHeight)
        return std::nullopt;
    return Point{display.x + meta.position.x * display.width / frameWidth,
                 display.y + meta.position.y * display.height / frameHeight};
}

}  // namespace quill
