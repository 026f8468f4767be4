#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <linux/input.h>

#include "platform/InputEventSource.h"

namespace quill {

// Turns the records of input devices into the events a global monitor
// reports, the way an X server's raw XInput events report them:
// - a key is reported when it goes down (value 1; a repeat, value 2, is
//   marked as one), only for the codes an X key code can carry (evdev code
//   + 8 up to 255); modifier keys (Shift, Control, Alt, Super, Caps Lock,
//   Num Lock) are never reported, only tracked for the shortcut flag;
// - mouse buttons BTN_LEFT (left), BTN_RIGHT (right) and BTN_MIDDLE to
//   BTN_TASK (other) go down and up;
// - a wheel step is one scroll event: REL_WHEEL n gives |n| events with dy
//   +1 (away from the person, X's button 4) or -1; REL_HWHEEL gives dy 0.
//   The high-resolution wheel axes repeat those steps and are not read.
// Modifiers held on any device count, as on X's one master keyboard. After
// the kernel dropped records (SYN_DROPPED) the rest of that frame is
// skipped and the caller is asked to read the held keys again.
// Pure: values in, values out.
class EvdevTranslator {
public:
    struct Result {
        std::vector<RawInputEvent> events;
        bool resync = false;  // read the device's held keys (EVIOCGKEY) into setHeldKeys
    };

    // The keys held on `device`, as EVIOCGKEY's bitmap (bit n of byte n/8 is
    // key code n); shorter bitmaps count the rest as up.
    void setHeldKeys(size_t device, std::span<const uint8_t> bitmap);
    Result take(size_t device, const input_event& record, double hostTime);

    // The modifier bits held now.
    uint32_t modifiers() const;

private:
    // Only modifier keys are tracked, and all of them have codes below 256.
    struct DeviceState {
        std::bitset<256> heldModifierKeys;
        bool dropping = false;
    };
    DeviceState& state(size_t device);
    void takeKey(DeviceState& device, const input_event& record, RawInputEvent event, Result& result);

    std::vector<DeviceState> devices_;
};

}  // namespace quill
