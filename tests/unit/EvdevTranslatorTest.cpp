/*
 * Tests for EvdevTranslator. Raw evdev records, each tagged with the index of the device it came
 * from, are fed one at a time through take. The events each call returns are turned into short
 * words by describe, so a whole expected sequence is compared in one assertion. The table cases
 * show that modifier state spans devices while a drop stays on its own device. Separate tests
 * cover seeding held keys with setHeldKeys, the resync flag after SYN_DROPPED, and the host time
 * stamped on events.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <linux/input.h>

#include "evdev/EvdevTranslator.h"

namespace quill {
namespace {

// One record as a device delivers it, plus the device index that take receives as its first
// argument.
struct Record {
    size_t device;
    uint16_t type;
    uint16_t code;
    int32_t value;
};

// One event as a short word: "key", "key repeat", "key ^control+shift",
// "down left", "up other", "scroll +1".
std::string describe(const RawInputEvent& e) {
    std::string text;
    switch (e.action) {
        case InputAction::keyDown: text = e.isRepeat ? "key repeat" : "key"; break;
        case InputAction::buttonDown:
        case InputAction::buttonUp:
            text = e.action == InputAction::buttonDown ? "down " : "up ";
            text += e.button == MouseButton::left ? "left" : e.button == MouseButton::right ? "right" : "other";
            break;
        case InputAction::scroll:
            // Only the sign of the vertical amount is shown: every wheel step becomes its own
            // event, and a sideways step carries a vertical amount of 0, so it reads "scroll 0".
            text = e.scrollDeltaY > 0 ? "scroll +1" : e.scrollDeltaY < 0 ? "scroll -1" : "scroll 0";
            break;
    }
    // Modifier names are written in a fixed order (control, alt, super, shift), whatever order
    // they were pressed in. Each name is prefixed with '+', and substr(1) drops the first '+', so
    // Alt with Super gives " ^alt+super".
    if (e.modifiers != 0) {
        std::string held;
        if (e.modifiers & Modifier::control) held += "+control";
        if (e.modifiers & Modifier::alt) held += "+alt";
        if (e.modifiers & Modifier::super) held += "+super";
        if (e.modifiers & Modifier::shift) held += "+shift";
        text += " ^" + held.substr(1);
    }
    return text;
}

// Replays the records through one translator and flattens the events from all of them into a
// single list. A record may yield no event, one event or several (a wheel value of -3 yields
// three).
std::vector<std::string> play(EvdevTranslator& translator, const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        // Value-initialised so the record's own time fields are zero; the host time passed to take
        // is a separate argument.
        input_event record{};
        record.type = r.type;
        record.code = r.code;
        record.value = r.value;
        for (const auto& e : translator.take(r.device, record, 1.0).events) out.push_back(describe(e));
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<Record> records;
    std::vector<std::string> events;
};

TEST(EvdevTranslatorTest, RecordsBecomeTheEventsXInputReports) {
    const std::vector<Case> cases = {
        {"a key goes down, its release is not an event", {{0, EV_KEY, KEY_A, 1}, {0, EV_KEY, KEY_A, 0}}, {"key"}},
        {"an auto-repeat is marked", {{0, EV_KEY, KEY_A, 1}, {0, EV_KEY, KEY_A, 2}}, {"key", "key repeat"}},
        {"Control+C",
         {{0, EV_KEY, KEY_LEFTCTRL, 1}, {0, EV_KEY, KEY_C, 1}, {0, EV_KEY, KEY_C, 0}, {0, EV_KEY, KEY_LEFTCTRL, 0}},
         {"key ^control"}},
        {"Shift+A", {{0, EV_KEY, KEY_RIGHTSHIFT, 1}, {0, EV_KEY, KEY_A, 1}}, {"key ^shift"}},
        {"right Alt and Super", {{0, EV_KEY, KEY_RIGHTALT, 1}, {0, EV_KEY, KEY_RIGHTMETA, 1}, {0, EV_KEY, KEY_TAB, 1}},
         {"key ^alt+super"}},
        {"a released modifier no longer counts",
         {{0, EV_KEY, KEY_LEFTMETA, 1}, {0, EV_KEY, KEY_LEFTMETA, 0}, {0, EV_KEY, KEY_L, 1}},
         {"key"}},
        {"a modifier on another keyboard counts", {{1, EV_KEY, KEY_LEFTCTRL, 1}, {0, EV_KEY, KEY_V, 1}},
         {"key ^control"}},
        {"lock keys are modifier keys and not reported",
         {{0, EV_KEY, KEY_CAPSLOCK, 1}, {0, EV_KEY, KEY_NUMLOCK, 1}, {0, EV_KEY, KEY_A, 1}},
         {"key"}},
        {"keys beyond X's key codes are not reported",
         {{0, EV_KEY, KEY_MICMUTE, 1}, {0, EV_KEY, KEY_RESERVED, 1}, {0, EV_KEY, KEY_MUTE, 1}},
         {"key"}},
        {"left and right buttons",
         {{0, EV_KEY, BTN_LEFT, 1}, {0, EV_KEY, BTN_LEFT, 0}, {0, EV_KEY, BTN_RIGHT, 1}, {0, EV_KEY, BTN_RIGHT, 0}},
         {"down left", "up left", "down right", "up right"}},
        {"middle, side and extra buttons are other",
         {{0, EV_KEY, BTN_MIDDLE, 1}, {0, EV_KEY, BTN_SIDE, 0}, {0, EV_KEY, BTN_TASK, 1}},
         {"down other", "up other", "down other"}},
        {"a button pressed with Control", {{0, EV_KEY, KEY_RIGHTCTRL, 1}, {0, EV_KEY, BTN_LEFT, 1}},
         {"down left ^control"}},
        {"touch and tool bits are no buttons",
         {{0, EV_KEY, BTN_TOUCH, 1}, {0, EV_KEY, BTN_TOOL_FINGER, 1}, {0, EV_KEY, BTN_STYLUS, 1}},
         {}},
        {"one wheel step each way", {{0, EV_REL, REL_WHEEL, 1}, {0, EV_REL, REL_WHEEL, -1}}, {"scroll +1", "scroll -1"}},
        {"several steps in one report", {{0, EV_REL, REL_WHEEL, -3}}, {"scroll -1", "scroll -1", "scroll -1"}},
        {"sideways steps have no vertical amount", {{0, EV_REL, REL_HWHEEL, 2}}, {"scroll 0", "scroll 0"}},
        {"high-resolution wheel axes and motion are not read",
         {{0, EV_REL, REL_WHEEL_HI_RES, 120}, {0, EV_REL, REL_HWHEEL_HI_RES, -120}, {0, EV_REL, REL_X, 5},
          {0, EV_ABS, ABS_X, 100}, {0, EV_MSC, MSC_SCAN, 30}},
         {}},
        {"records after a drop are skipped up to the end of the frame",
         {{0, EV_KEY, BTN_LEFT, 1}, {0, EV_SYN, SYN_DROPPED, 0}, {0, EV_KEY, BTN_LEFT, 0}, {0, EV_KEY, KEY_A, 1},
          {0, EV_SYN, SYN_REPORT, 0}, {0, EV_KEY, KEY_B, 1}},
         {"down left", "key"}},
        {"a drop on one device does not stop another",
         {{0, EV_SYN, SYN_DROPPED, 0}, {1, EV_KEY, KEY_A, 1}, {0, EV_KEY, KEY_B, 1}},
         {"key"}},
    };
    // Each case gets a fresh translator, because held modifiers and a pending drop would otherwise
    // carry over into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EvdevTranslator translator;
        EXPECT_EQ(play(translator, c.records), c.events);
    }
}

TEST(EvdevTranslatorTest, KeysHeldBeforeReadingCountUntilReleased) {
    EvdevTranslator translator;
    // One bit per key code: key n is bit n % 8 of byte n / 8. (KEY_MAX + 8) / 8 rounds up so that
    // bit KEY_MAX still fits.
    std::vector<uint8_t> bitmap((KEY_MAX + 8) / 8, 0);
    bitmap[KEY_LEFTALT / 8] |= static_cast<uint8_t>(1u << (KEY_LEFTALT % 8));
    bitmap[KEY_A / 8] |= static_cast<uint8_t>(1u << (KEY_A % 8));  // not a modifier: no effect
    // Seeded as device 2. The F4 presses below come from device 0 and still see Alt, until device
    // 2 itself reports Alt's release.
    translator.setHeldKeys(2, bitmap);
    EXPECT_EQ(translator.modifiers(), Modifier::alt);
    EXPECT_EQ(play(translator, {{0, EV_KEY, KEY_F4, 1}, {2, EV_KEY, KEY_LEFTALT, 0}, {0, EV_KEY, KEY_F4, 1}}),
              (std::vector<std::string>{"key ^alt", "key"}));
}

TEST(EvdevTranslatorTest, ADropAsksForTheHeldKeysOnceTheFrameEnds) {
    EvdevTranslator translator;
    auto take = [&](uint16_t type, uint16_t code) {
        input_event record{};
        record.type = type;
        record.code = code;
        // Only the resync flag is read here, so a host time of 0 is enough.
        return translator.take(0, record, 0).resync;
    };
    // resync becomes true only on the SYN_REPORT that closes the frame in which SYN_DROPPED
    // arrived. Records in between, such as KEY_A, return false, and the report after that is back
    // to false.
    EXPECT_FALSE(take(EV_SYN, SYN_REPORT));
    EXPECT_FALSE(take(EV_SYN, SYN_DROPPED));
    EXPECT_FALSE(take(EV_KEY, KEY_A));
    EXPECT_TRUE(take(EV_SYN, SYN_REPORT));
    EXPECT_FALSE(take(EV_SYN, SYN_REPORT));
}

TEST(EvdevTranslatorTest, EventsCarryTheRecordsHostTime) {
    EvdevTranslator translator;
    input_event record{};
    record.type = EV_REL;
    record.code = REL_WHEEL;
    record.value = 2;
    // A wheel value of 2 yields two events, and both carry the host time given to take rather than
    // the record's zeroed time.
    auto result = translator.take(0, record, 1234.5);
    ASSERT_EQ(result.events.size(), 2u);
    for (const auto& e : result.events) EXPECT_EQ(e.timestamp, 1234.5);
}

}  // namespace
}  // namespace quill
