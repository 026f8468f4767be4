#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "model/InputEventJSON.h"
#include "base/Geometry.h"
#include "platform/InputEventSource.h"

namespace quill {

// The event types the global monitor asks for, one bit per type number:
// left, right and other button down and up, key down and scroll wheel.
constexpr uint64_t kInputMonitorMask = 0x640041E;

// Control, Option and Command: a key pressed with any of these held counts as a
// shortcut. Shift, Caps Lock and Function do not.
constexpr uint64_t kShortcutModifierMask = ModifierFlag::control | ModifierFlag::option | ModifierFlag::command;

// "left", "right" or "other" for the button event types; absent for the rest.
std::optional<const char*> buttonName(int eventType);

bool isShortcut(uint64_t modifierFlags);

// The record for one global input event, with `t` relative to `t0` and the
// cursor at `cursor` for button and scroll events. Absent for key repeats and
// for event types the monitor does not record.
std::optional<InputEventJSON> mapInputEvent(const RawInputEvent& event, Point cursor, double t0);

// A "move" to `cursor` at `t` (seconds after the session start).
InputEventJSON moveEvent(Point cursor, double t);

// The events that a stopped monitor returns: those with `t` at or above 0 (a
// `t` that is not a number is dropped), sorted by `t`; events with equal `t`
// keep their recorded order.
std::vector<InputEventJSON> eventsFromStart(const std::vector<InputEventJSON>& recorded);

}  // namespace quill
