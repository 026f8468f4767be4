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
    CastPicture picture;
    std::optional<Point> expected;
};

// A display's picture is its whole frame; GNOME's window cast is a frame the
// size of the window's monitor with the window at its top-left corner, and
// the pointer is placed in the window's own points.
TEST(CursorMetaTest, PositionsOnThePictureBecomeDisplayPoints) {
    const CastPicture main = castPicture(1920, 1080, std::nullopt, 1920, 1080, {0, 0});
    const CastPicture right = castPicture(1280, 720, std::nullopt, 1280, 720, {1920, 0});
    const CastPicture hidpi = castPicture(2560, 1440, std::nullopt, 1280, 720, {1920, 0});
    const CastPicture window = castPicture(1920, 1080, PixelRect{0, 0, 958, 704}, 1920, 1080, {0, 0});
    const CastPicture hidpiWindow = castPicture(3840, 2160, PixelRect{0, 0, 1916, 1408}, 1920, 1080, {0, 0});
    const CastPicture inset = castPicture(1920, 1080, PixelRect{100, 50, 640, 480}, 1920, 1080, {0, 0});
    const CursorCase cases[] = {
        {"pixel for point", cursorAt(1, 100, 200), main, Point{100, 200}},
        {"top-left corner", cursorAt(7, 0, 0), main, Point{0, 0}},
        {"a display right of the main one", cursorAt(1, 10, 20), right, Point{1930, 20}},
        {"two pixels a point (HiDPI)", cursorAt(1, 2000, 1000), hidpi, Point{1920 + 1000, 500}},
        {"no new cursor data (id 0)", cursorAt(0, 100, 200), main, std::nullopt},
        {"left of the frame", cursorAt(1, -1, 10), main, std::nullopt},
        {"below the frame", cursorAt(1, 10, 1080), main, std::nullopt},
        {"right of the frame", cursorAt(1, 1920, 10), main, std::nullopt},
        {"no frame size yet", cursorAt(1, 10, 10), castPicture(0, 0, std::nullopt, 1920, 1080, {0, 0}), std::nullopt},
        {"on a window", cursorAt(1, 300, 400), window, Point{300, 400}},
        {"on a HiDPI window", cursorAt(1, 300, 400), hidpiWindow, Point{150, 200}},
        {"right of a window, on its frame", cursorAt(1, 958, 10), window, std::nullopt},
        {"a picture that does not start at the corner", cursorAt(1, 110, 60), inset, Point{10, 10}},
        {"above that picture", cursorAt(1, 110, 40), inset, std::nullopt},
    };
    for (const CursorCase& c : cases) {
        auto seen = cursorOnDisplay(c.meta, c.picture);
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
    cursor.moved(*cursorOnDisplay(cursorAt(1, 640, 360), castPicture(1280, 720, std::nullopt, 1280, 720, {1920, 0})));
    EXPECT_EQ(input->cursorLocation(), (Point{2560, 360}));

    // A later cast without metadata forgets the position.
    cursor.granted(false);
    EXPECT_EQ(input->access(), (InputAccess{.pointer = false, .events = false}));
    EXPECT_FALSE(input->cursorLocation());
}

}  // namespace
}  // namespace quill
