#include "evdev/EvdevTranslator.h"

#include <algorithm>
#include <cstdlib>

namespace quill {
namespace {

// The highest evdev key code an X server can report (X key codes end at 255).
constexpr unsigned kHighestXKey = 255 - 8;
// More wheel steps than any wheel turns between two reports; a larger value
// comes from a broken or synthetic device and is cut to this.
constexpr int kMostWheelSteps = 64;

// The modifier bit a key stands for on the usual keymaps; 0 for other keys.
uint32_t modifierOf(unsigned code) {
    switch (code) {
        case KEY_LEFTSHIFT:
        case KEY_RIGHTSHIFT: return Modifier::shift;
        case KEY_LEFTCTRL:
        case KEY_RIGHTCTRL: return Modifier::control;
        case KEY_LEFTALT:
        case KEY_RIGHTALT: return Modifier::alt;
        case KEY_LEFTMETA:
        case KEY_RIGHTMETA: return Modifier::super;
        default: return 0;
    }
}

// Keys an X keymap makes modifier keys: the four above and the locks.
bool isModifierKey(unsigned code) { return modifierOf(code) != 0 || code == KEY_CAPSLOCK || code == KEY_NUMLOCK; }

std::optional<MouseButton> buttonOf(unsigned code) {
    if (code == BTN_LEFT) return MouseButton::left;
    if (code == BTN_RIGHT) return MouseButton::right;
    if (code >= BTN_MIDDLE && code <= BTN_TASK) return MouseButton::other;
    return std::nullopt;
}

}  // namespace

EvdevTranslator::DeviceState& EvdevTranslator::state(size_t device) {
    if (device >= devices_.size()) devices_.resize(device + 1);
    return devices_[device];
}

void EvdevTranslator::setHeldKeys(size_t device, std::span<const uint8_t> bitmap) {
    DeviceState& s = state(device);
    s.heldModifierKeys.reset();
    for (unsigned code = 0; code < s.heldModifierKeys.size() && code / 8 < bitmap.size(); ++code)
        if (isModifierKey(code) && (bitmap[code / 8] >> (code % 8)) & 1u) s.heldModifierKeys.set(code);
}

uint32_t EvdevTranslator::modifiers() const {
    uint32_t held = 0;
    for (const auto& device : devices_)
        for (unsigned code = 0; code < device.heldModifierKeys.size(); ++code)
            if (device.heldModifierKeys[code]) held |= modifierOf(code);
    return held;
}

EvdevTranslator::Result EvdevTranslator::take(size_t device, const input_event& record, double hostTime) {
    DeviceState& s = state(device);
    Result result;
    if (record.type == EV_SYN) {
        if (record.code == SYN_DROPPED) {
            s.dropping = true;
        } else if (record.code == SYN_REPORT && s.dropping) {
            s.dropping = false;
            result.resync = true;
        }
        return result;
    }
    if (s.dropping) return result;

    RawInputEvent event;
    event.timestamp = hostTime;
    event.modifiers = modifiers();
    if (record.type == EV_KEY) {
        takeKey(s, record, event, result);
    } else if (record.type == EV_REL && (record.code == REL_WHEEL || record.code == REL_HWHEEL) && record.value != 0) {
        event.action = InputAction::scroll;
        event.scrollDeltaY = record.code == REL_HWHEEL ? 0.0 : record.value > 0 ? 1.0 : -1.0;
        int steps = std::min(std::abs(record.value), kMostWheelSteps);
        result.events.assign(static_cast<size_t>(steps), event);
    }
    return result;
}

void EvdevTranslator::takeKey(DeviceState& device, const input_event& record, RawInputEvent event, Result& result) {
    unsigned code = record.code;
    if (auto button = buttonOf(code)) {
        if (record.value != 0 && record.value != 1) return;  // buttons do not repeat
        event.action = record.value == 1 ? InputAction::buttonDown : InputAction::buttonUp;
        event.button = *button;
        result.events.push_back(event);
        return;
    }
    if (code == KEY_RESERVED || code > kHighestXKey) return;
    if (isModifierKey(code)) {
        device.heldModifierKeys[code] = record.value != 0;
        return;
    }
    if (record.value == 0) return;
    event.action = InputAction::keyDown;
    event.isRepeat = record.value == 2;
    result.events.push_back(event);
}

}  // namespace quill
