#include <gtest/gtest.h>

#include "wayland/CursorMeta.h"
#include "wayland/StreamCursor.h"
#include "wayland/WaylandInputEventSource.h"

namespace quill {
namespace {

spa_meta_cursor cursorAt(uint32_t id, int32_t x, int32_t y) {
    spa_meta_cursor meta{};
    meta.id = id;
    meta.position = {x, y};
    meta.hotspot = {3, 4};  // where the sprite is drawn from; the position is the pointer itself
    return meta;
}

struct CursorCase {
    const char* what;
    spa_meta_cursor meta;
    int frameWidth, frameHeight;
    Rect display;
    std::optional<Point> expected;
};

TEST(CursorMetaTest, PositionsOnTheFrameBecomeDisplayPoints) {
    const Rect main{0, 0, 1920, 1080}, right{1920, 0, 1280, 720};
    const CursorCase cases[] = {
        {"pixel for point", cursorAt(1, 100, 200), 1920, 1080, main, Point{100, 200}},
        {"top-left corner", cursorAt(7, 0, 0), 1920, 1080, main, Point{0, 0}},
        {"a display right of the main one", cursorAt(1, 10, 20), 1280, 720, right, Point{1930, 20}},
        {"two pixels a point (HiDPI)", cursorAt(1, 2000, 1000), 2560, 1440, right, Point{1920 + 1000, 500}},
        {"no new cursor data (id 0)", cursorAt(0, 100, 200), 1920, 1080, main, std::nullopt},
        {"left of the frame", cursorAt(1, -1, 10), 1920, 1080, main, std::nullopt},
        {"below the frame", cursorAt(1, 10, 1080), 1920, 1080, main, std::nullopt},
        {"right of the frame", cursorAt(1, 1920, 10), 1920, 1080, main, std::nullopt},
        {"no frame size yet", cursorAt(1, 10, 10), 0, 0, main, std::nullopt},
    };
    for (const CursorCase& c : cases) {
        auto seen = cursorOnDisplay(c.meta, c.frameWidth, c.frameHeight, c.display);
        ASSERT_EQ(seen.has_value(), c.expected.has_value()) << c.what;
        if (seen) {
            EXPECT_DOUBLE_EQ(seen->x, c.expected->x) << c.what;
            EXPECT_DOUBLE_EQ(seen->y, c.expected->y) << c.what;
        }
    }
}

// The input source of a Wayland session reads the pointer from the cast: only
// when the portal granted cursor metadata, and only once a position came.
TEST(CursorMetaTest, TheWaylandInputSourceReadsThePointerFromTheCast) {
    StreamCursor cursor;
    auto input = makeWaylandInputEventSource(cursor);
    EXPECT_EQ(input->access(), (InputAccess{.pointer = false, .events = false}));
    EXPECT_FALSE(input->cursorLocation());

    cursor.granted(true);
    EXPECT_EQ(input->access(), (InputAccess{.pointer = true, .events = false}));
    EXPECT_FALSE(input->cursorLocation()) << "no position before the first frame's metadata";
    cursor.moved(*cursorOnDisplay(cursorAt(1, 640, 360), 1280, 720, Rect{1920, 0, 1280, 720}));
    EXPECT_EQ(input->cursorLocation(), (Point{2560, 360}));

    // A later cast without metadata forgets the position.
    cursor.granted(false);
    EXPECT_EQ(input->access(), (InputAccess{.pointer = false, .events = false}));
    EXPECT_FALSE(input->cursorLocation());
}

}  // namespace
}  // namespace quill
