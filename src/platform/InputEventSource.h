#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "base/Geometry.h"

namespace quill {

// What a global input event reports.
enum class InputAction { buttonDown, buttonUp, keyDown, scroll };

enum class MouseButton { left, right, other };

// Modifier keys held during an event, one bit each.
namespace Modifier {
constexpr uint32_t shift = 1u << 0, control = 1u << 1, alt = 1u << 2, super = 1u << 3;
}  // namespace Modifier

// One input event seen by a global monitor.
struct RawInputEvent {
    InputAction action = InputAction::keyDown;
    double timestamp = 0;                    // host seconds
    MouseButton button = MouseButton::left;  // button events
    bool isRepeat = false;                   // key events: an auto-repeat
    uint32_t modifiers = 0;                  // Modifier bits
    double scrollDeltaY = 0;                 // scroll events: 1 up, -1 down, 0 sideways
};

// What a source can read on this desktop: the pointer's position, and the
// button, key and scroll events of global monitors.
struct InputAccess {
    bool pointer = false;
    bool events = false;
    bool operator==(const InputAccess&) const = default;
};

class InputEventSource {
public:
    virtual ~InputEventSource() = default;
    // What can be read now; asked once when a recording starts. Any thread.
    virtual InputAccess access() = 0;
    // The cursor in global display space; absent while the desktop does not
    // tell where the pointer is. Any thread.
    virtual std::optional<Point> cursorLocation() = 0;
    // Main thread: install a global monitor for button, key and scroll events
    // (modifier keys alone are not reported); the handler runs on the main
    // thread. Absent when no monitor could be installed.
    virtual std::optional<int> addGlobalMonitor(std::function<void(const RawInputEvent&)> handler) = 0;
    // Main thread.
    virtual void removeMonitor(int handle) = 0;
};

}  // namespace quill
