#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/InputEventMapping.h"

namespace quill {
namespace {

using namespace InputEventType;

TEST(InputEventMappingTest, MaskIsTheUnionOfTheRecordedTypes) {
    uint64_t mask = 0;
    for (int type : {leftMouseDown, leftMouseUp, rightMouseDown, rightMouseUp, keyDown, scrollWheel, otherMouseDown,
                     otherMouseUp})
        mask |= uint64_t{1} << type;
    EXPECT_EQ(mask, kInputMonitorMask);
}

struct ButtonCase {
    int type;
    const char* kind;
    const char* button;
};

TEST(InputEventMappingTest, ButtonEventsCarryKindButtonAndCursor) {
    const std::vector<ButtonCase> cases = {
        {leftMouseDown, "down", "left"},   {leftMouseUp, "up", "left"},     {rightMouseDown, "down", "right"},
        {rightMouseUp, "up", "right"},     {otherMouseDown, "down", "other"}, {otherMouseUp, "up", "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        RawInputEvent raw{.type = c.type, .timestamp = 12.5, .modifierFlags = ModifierFlag::command};
        auto e = mapInputEvent(raw, Point{640.5, -20}, 10);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, c.kind);
        EXPECT_EQ(e->button, std::string(c.button));
        EXPECT_DOUBLE_EQ(e->t, 2.5);
        EXPECT_EQ(e->x, 640.5);
        EXPECT_EQ(e->y, -20);
        EXPECT_FALSE(e->shortcut);
        EXPECT_FALSE(e->dy);
    }
}

TEST(InputEventMappingTest, ButtonNamesOnlyForButtonTypes) {
    for (int type : {0, 5, 6, 7, 10, 12, 22, 24, 27}) EXPECT_FALSE(buttonName(type)) << type;
}

struct KeyCase {
    uint64_t flags;
    bool shortcut;
};

TEST(InputEventMappingTest, KeyShortcutNeedsControlOptionOrCommand) {
    const uint64_t capsLock = 0x10000, function = 0x800000;
    const std::vector<KeyCase> cases = {
        {0, false},
        {ModifierFlag::shift, false},
        {capsLock, false},
        {function, false},
        {ModifierFlag::shift | capsLock | function, false},
        {ModifierFlag::control, true},
        {ModifierFlag::option, true},
        {ModifierFlag::command, true},
        {ModifierFlag::command | ModifierFlag::shift, true},
        {0x100 | ModifierFlag::command, true},  // device-dependent low bits ride along
        {0x100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        auto e = mapInputEvent(RawInputEvent{.type = keyDown, .timestamp = 3, .modifierFlags = c.flags}, Point{5, 6}, 1);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, "key");
        EXPECT_EQ(e->shortcut, c.shortcut);
        EXPECT_DOUBLE_EQ(e->t, 2);
        EXPECT_FALSE(e->x);
        EXPECT_FALSE(e->y);
        EXPECT_FALSE(e->button);
    }
}

TEST(InputEventMappingTest, KeyRepeatsAreIgnored) {
    RawInputEvent repeat{.type = keyDown, .timestamp = 3, .isARepeat = true, .modifierFlags = ModifierFlag::command};
    EXPECT_FALSE(mapInputEvent(repeat, Point{}, 0));
}

TEST(InputEventMappingTest, ScrollKeepsDeltaAsDelivered) {
    for (double dy : {1.0, -1.0, 0.0, 2.75, -0.125}) {
        auto e = mapInputEvent(RawInputEvent{.type = scrollWheel, .timestamp = 4, .scrollingDeltaY = dy}, Point{7, 8}, 1);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, "scroll");
        ASSERT_TRUE(e->dy) << dy;
        EXPECT_EQ(*e->dy, dy);
        EXPECT_FALSE(std::signbit(*e->dy) != std::signbit(dy));
        EXPECT_EQ(e->x, 7);
        EXPECT_EQ(e->y, 8);
        EXPECT_FALSE(e->button);
    }
}

TEST(InputEventMappingTest, OtherTypesAreIgnored) {
    for (int type : {0, 5, 6, 7, 11, 12, 27}) EXPECT_FALSE(mapInputEvent(RawInputEvent{.type = type}, Point{}, 0)) << type;
}

TEST(InputEventMappingTest, EventTimesMayBeNegativeBeforeStop) {
    auto e = mapInputEvent(RawInputEvent{.type = leftMouseDown, .timestamp = 9}, Point{}, 10);
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->t, -1);
}

TEST(InputEventMappingTest, MoveEventCarriesPositionOnly) {
    auto e = moveEvent(Point{1.5, 2.5}, 0.25);
    EXPECT_EQ(e.type, "move");
    EXPECT_EQ(e.t, 0.25);
    EXPECT_EQ(e.x, 1.5);
    EXPECT_EQ(e.y, 2.5);
    EXPECT_FALSE(e.button || e.shortcut || e.dy);
}

InputEventJSON tagged(double t, const std::string& tag) {
    InputEventJSON e;
    e.t = t;
    e.type = tag;
    return e;
}

TEST(InputEventMappingTest, StopResultDropsEarlyAndNaNAndSortsStably) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<InputEventJSON> recorded = {
        tagged(0.5, "a"), tagged(-0.001, "early"), tagged(0.2, "b"), tagged(nan, "nan"), tagged(0.5, "c"),
        tagged(0, "zero"), tagged(0.2, "d"), tagged(-std::numeric_limits<double>::infinity(), "inf"),
        tagged(0.5, "e"),
    };
    auto kept = eventsFromStart(recorded);
    std::vector<std::string> order;
    for (const auto& e : kept) order.push_back(e.type);
    EXPECT_EQ(order, (std::vector<std::string>{"zero", "b", "d", "a", "c", "e"}));
    EXPECT_EQ(recorded.size(), 9u);  // the recorded list is left as it is
    EXPECT_EQ(recorded[0].type, "a");
}

TEST(InputEventMappingTest, StopResultOfNothingIsEmpty) { EXPECT_TRUE(eventsFromStart({}).empty()); }

}  // namespace
}  // namespace quill
