#pragma once
#include <utility>

#include "platform/InputEventSource.h"

namespace quill {

// The pointer's position from one source and the global monitors from
// another, for desktops where they come from different places (on Wayland,
// the position from the screen cast and the events from the input devices).
// Both sources must outlive it.
class SplitInputEventSource final : public InputEventSource {
public:
    SplitInputEventSource(InputEventSource& pointer, InputEventSource& events) : pointer_(pointer), events_(events) {}

    InputAccess access() override;
    std::optional<Point> cursorLocation() override { return pointer_.cursorLocation(); }
    std::optional<int> addGlobalMonitor(std::function<void(const RawInputEvent&)> handler) override {
        return events_.addGlobalMonitor(std::move(handler));
    }
    void removeMonitor(int handle) override { events_.removeMonitor(handle); }

private:
    InputEventSource& pointer_;
    InputEventSource& events_;
};

}  // namespace quill
