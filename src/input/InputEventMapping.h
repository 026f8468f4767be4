#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "model/InputEventJSON.h"
#include "base/Geometry.h"
#include "platform/InputEventSource.h"

namespace quill {

// "left", "right" or "other".
const char* buttonName(MouseButton button);

// Control, Alt and Super: a key pressed with any of these held counts as a
// shortcut. Shift does not.
bool isShortcut(uint32_t modifiers);

// The record for one global input event, with `t` relative to `t0` and the
// cursor at `cursor` for button and scroll events (no `x` and `y` when the
// cursor's place is not known). Absent for key repeats.
std::optional<InputEventJSON> mapInputEvent(const RawInputEvent& event, std::optional<Point> cursor, double t0);

// A "move" to `cursor` at `t` (seconds after the session start).
InputEventJSON moveEvent(Point cursor, double t);

// The events that a stopped monitor returns: those with `t` at or above 0 (a
// `t` that is not a number is dropped), sorted by `t`; events with equal `t`
// keep their recorded order.
std::vector<InputEventJSON> eventsFromStart(const std::vector<InputEventJSON>& recorded);

}  // namespace quill
