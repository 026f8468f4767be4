/*
 * These tests check mapInputEvent, which turns a RawInputEvent, an optional cursor point and a
 * start time into an optional InputEventJSON carrying a type string, a time relative to the start
 * and, depending on the kind, a place, button name, shortcut flag or scroll delta. moveEvent
 * builds a move record directly from a point and a time. eventsFromStart takes the recorded list
 * and returns a new list with the usable times kept in order.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/InputEventMapping.h"

namespace quill {
namespace {

struct ButtonCase {
    InputAction action;
    MouseButton button;
    const char* kind;
    const char* name;
};

TEST(InputEventMappingTest, ButtonEventsCarryKindButtonAndCursor) {
    using enum InputAction;
    using enum MouseButton;
    const std::vector<ButtonCase> cases = {
        {buttonDown, left, "down", "left"},   {buttonUp, left, "up", "left"},     {buttonDown, right, "down", "right"},
        {buttonUp, right, "up", "right"},     {buttonDown, other, "down", "other"}, {buttonUp, other, "up", "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.name);
        RawInputEvent raw{.action = c.action, .timestamp = 12.5, .button = c.button, .modifiers = Modifier::super};
        // The third argument is the start time subtracted from the timestamp: 12.5 - 10 = 2.5.
        auto e = mapInputEvent(raw, Point{640.5, -20}, 10);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, c.kind);
        EXPECT_EQ(e->button, std::string(c.name));
        EXPECT_DOUBLE_EQ(e->t, 2.5);
        EXPECT_EQ(e->x, 640.5);
        EXPECT_EQ(e->y, -20);
        // Holding super does not make a button event a shortcut; only key events get that flag.
        EXPECT_FALSE(e->shortcut);
        EXPECT_FALSE(e->dy);
    }
}

struct KeyCase {
    uint32_t modifiers;
    bool shortcut;
};

// Shift alone never makes a shortcut; any of control, alt or super does, with or without shift.
TEST(InputEventMappingTest, KeyShortcutNeedsControlAltOrSuper) {
    const std::vector<KeyCase> cases = {
        {0, false},
        {Modifier::shift, false},
        {Modifier::control, true},
        {Modifier::alt, true},
        {Modifier::super, true},
        {Modifier::super | Modifier::shift, true},
        {Modifier::control | Modifier::alt | Modifier::super | Modifier::shift, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifiers);
        auto e = mapInputEvent(RawInputEvent{.action = InputAction::keyDown, .timestamp = 3, .modifiers = c.modifiers},
                               Point{5, 6}, 1);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, "key");
        EXPECT_EQ(e->shortcut, c.shortcut);
        // 3 - 1 = 2; key records carry no place, even though a cursor point is passed.
        EXPECT_DOUBLE_EQ(e->t, 2);
        EXPECT_FALSE(e->x);
        EXPECT_FALSE(e->y);
        EXPECT_FALSE(e->button);
    }
}

TEST(InputEventMappingTest, KeyRepeatsAreIgnored) {
    RawInputEvent repeat{.action = InputAction::keyDown, .timestamp = 3, .isRepeat = true, .modifiers = Modifier::super};
    // A repeated key yields no record at all, even when a shortcut modifier is held.
    EXPECT_FALSE(mapInputEvent(repeat, Point{}, 0));
}

TEST(InputEventMappingTest, ScrollKeepsDeltaAsDelivered) {
    for (double dy : {1.0, -1.0, 0.0, 2.75, -0.125}) {
        auto e = mapInputEvent(RawInputEvent{.action = InputAction::scroll, .timestamp = 4, .scrollDeltaY = dy},
                               Point{7, 8}, 1);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, "scroll");
        ASSERT_TRUE(e->dy) << dy;
        EXPECT_EQ(*e->dy, dy);
        // EXPECT_EQ cannot tell +0.0 from -0.0, so the sign bit is compared separately to show the
        // delta is kept exactly as delivered.
        EXPECT_FALSE(std::signbit(*e->dy) != std::signbit(dy));
        EXPECT_EQ(e->x, 7);
        EXPECT_EQ(e->y, 8);
        EXPECT_FALSE(e->button);
    }
}

// Where the desktop does not tell where the pointer is, button and scroll
// records go without a place rather than with a made-up one.
TEST(InputEventMappingTest, UnknownCursorLeavesButtonsAndScrollsWithoutAPlace) {
    using enum InputAction;
    for (InputAction action : {buttonDown, buttonUp, scroll}) {
        SCOPED_TRACE(static_cast<int>(action));
        // scrollDeltaY is set for every action, but only the scroll record may carry it.
        auto e = mapInputEvent(RawInputEvent{.action = action, .timestamp = 5, .scrollDeltaY = -1}, std::nullopt, 1);
        ASSERT_TRUE(e);
        EXPECT_FALSE(e->x);
        EXPECT_FALSE(e->y);
        // 5 - 1 = 4.
        EXPECT_EQ(e->t, 4);
        EXPECT_EQ(e->dy.has_value(), action == scroll);
        // Button records carry a button name even when the raw event names no button.
        EXPECT_EQ(e->button.has_value(), action != scroll);
    }
}

TEST(InputEventMappingTest, EventTimesMayBeNegativeBeforeStop) {
    // 9 - 10 = -1: the mapping does not clamp early times; removing them is left to
    // eventsFromStart.
    auto e = mapInputEvent(RawInputEvent{.action = InputAction::buttonDown, .timestamp = 9}, Point{}, 10);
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

// Builds a record holding only a time and a type, with the type used as a tag so the test can
// follow the order.
InputEventJSON tagged(double t, const std::string& tag) {
    InputEventJSON e;
    e.t = t;
    e.type = tag;
    return e;
}

// Trace: -0.001, NaN and minus infinity are dropped, 0 is kept, and equal times keep their
// recorded order: 0 zero, 0.2 b d, 0.5 a c e.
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
    // The result is a new list; the input keeps all nine entries in their original order.
    EXPECT_EQ(recorded.size(), 9u);  // the recorded list is left as it is
    EXPECT_EQ(recorded[0].type, "a");
}

TEST(InputEventMappingTest, StopResultOfNothingIsEmpty) { EXPECT_TRUE(eventsFromStart({}).empty()); }

}  // namespace
}  // namespace quill
