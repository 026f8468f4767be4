#include "input/InputEventMapping.h"

#include <algorithm>

namespace quill {

std::optional<const char*> buttonName(int eventType) {
    using namespace InputEventType;
    switch (eventType) {
        case leftMouseDown:
        case leftMouseUp: return "left";
        case rightMouseDown:
        case rightMouseUp: return "right";
        case otherMouseDown:
        case otherMouseUp: return "other";
        default: return std::nullopt;
    }
}

bool isShortcut(uint64_t modifierFlags) { return (modifierFlags & kShortcutModifierMask) != 0; }

std::optional<InputEventJSON> mapInputEvent(const RawInputEvent& event, Point cursor, double t0) {
    using namespace InputEventType;
    InputEventJSON record;
    record.t = event.timestamp - t0;
    switch (event.type) {
        case leftMouseDown:
        case rightMouseDown:
        case otherMouseDown:
        case leftMouseUp:
        case rightMouseUp:
        case otherMouseUp: {
            bool down = event.type == leftMouseDown || event.type == rightMouseDown || event.type == otherMouseDown;
            record.type = down ? "down" : "up";
            record.x = cursor.x;
            record.y = cursor.y;
            record.button = *buttonName(event.type);
            return record;
        }
        case keyDown:
            if (event.isARepeat) return std::nullopt;
            record.type = "key";
            record.shortcut = isShortcut(event.modifierFlags);
            return record;
        case scrollWheel:
            record.type = "scroll";
            record.x = cursor.x;
            record.y = cursor.y;
            record.dy = event.scrollingDeltaY;
            return record;
        default: return std::nullopt;
    }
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
    std::stable_sort(kept.begin(), kept.end(),
                     [](const InputEventJSON& a, const InputEventJSON& b) { return a.t < b.t; });
    return kept;
}

}  // namespace quill
