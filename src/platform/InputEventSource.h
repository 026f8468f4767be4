#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "base/Geometry.h"

namespace quill {

// Event type numbers of global input events.
namespace InputEventType {
constexpr int leftMouseDown = 1, leftMouseUp = 2, rightMouseDown = 3, rightMouseUp = 4;
constexpr int keyDown = 10, scrollWheel = 22, otherMouseDown = 25, otherMouseUp = 26;
}  // namespace InputEventType

// Modifier flag bits.
namespace ModifierFlag {
constexpr uint64_t shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000;
}  // namespace ModifierFlag

// One input event seen by a global monitor.
struct RawInputEvent {
    int type = 0;
    double timestamp = 0;  // host seconds
    bool isARepeat = false;
    uint64_t modifierFlags = 0;
    double scrollingDeltaY = 0;
};

class InputEventSource {
public:
    virtual ~InputEventSource() = default;
    // The cursor in global display space; (0, 0) when it cannot be read. Any thread.
    virtual Point cursorLocation() = 0;
    // Main thread: install a global monitor for the event types in `mask`
    // (bit n set = type n); the handler runs on the main thread. Absent when
    // no monitor could be installed.
    virtual std::optional<int> addGlobalMonitor(uint64_t mask, std::function<void(const RawInputEvent&)> handler) = 0;
    // Main thread.
    virtual void removeMonitor(int handle) = 0;
};

}  // namespace quill
