/*
 * Turns raw input events into recorded JSON records, with times relative to the session start, and
 * filters a finished recording and orders it by time. Button and scroll records carry a position
 * only when one is known; key records carry only whether a shortcut modifier was held.
 */
#include "input/InputEventMapping.h"

#include <algorithm>

namespace quill {

const char* buttonName(MouseButton button) {
    switch (button) {
        case MouseButton::left: return "left";
        case MouseButton::right: return "right";
        case MouseButton::other: return "other";
    }
    // Reached only with a value outside the enum's three names.
    return "other";
}

namespace {

// A place only where the pointer's position is known: a desktop that hides it
// gets no made-up one.
void placeAt(InputEventJSON& record, std::optional<Point> cursor) {
    if (!cursor) return;
    record.x = cursor->x;
    record.y = cursor->y;
}

}  // namespace

// Shift is not in the mask, so Shift+A is not a shortcut while Control+A is.
bool isShortcut(uint32_t modifiers) { return (modifiers & (Modifier::control | Modifier::alt | Modifier::super)) != 0; }

std::optional<InputEventJSON> mapInputEvent(const RawInputEvent& event, std::optional<Point> cursor, double t0) {
    InputEventJSON record;
    record.t = event.timestamp - t0;
    switch (event.action) {
        case InputAction::buttonDown:
        case InputAction::buttonUp:
            record.type = event.action == InputAction::buttonDown ? "down" : "up";
            placeAt(record, cursor);
            record.button = buttonName(event.button);
            return record;
        case InputAction::keyDown:
            // Key repeats yield no record, so a held key gives a single record.
            if (event.isRepeat) return std::nullopt;
            record.type = "key";
            record.shortcut = isShortcut(event.modifiers);
            return record;
        case InputAction::scroll:
            record.type = "scroll";
            placeAt(record, cursor);
            record.dy = event.scrollDeltaY;
            return record;
    }
    // Any action not listed above gives no record.
    return std::nullopt;
}

InputEventJSON moveEvent(Point cursor, double t) {
    InputEventJSON record;
    record.t = t;
    record.type = "move";
    record.x = cursor.x;
    record.y = cursor.y;
    return record;
}

std::vector<InputEventJSON> eventsFromStart(const std::vector<InputEventJSON>& recorded) {
    std::vector<InputEventJSON> kept;
    kept.reserve(recorded.size());
    // `t >= 0` is false for NaN, so events without a usable time go too.
    std::copy_if(recorded.begin(), recorded.end(), std::back_inserter(kept),
                 [](const InputEventJSON& e) { return e.t >= 0; });
    // Filtering comes first because NaN times would break the strict weak ordering the sort needs.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const InputEventJSON& a, const InputEventJSON& b) { return a.t < b.t; });
    return kept;
}

}  // namespace quill
