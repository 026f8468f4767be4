#pragma once
#include <optional>

#include "base/Geometry.h"
#include "base/LockedValue.h"

namespace quill {

// The pointer as a screen cast reports it in its cursor metadata, handed from
// the cast's thread to whoever reads input. Whether the cast carries that
// metadata is known once the portal granted it; positions come with frames.
class StreamCursor {
public:
    // A new cast was granted, with cursor metadata or without; forgets the last position.
    void granted(bool metadata) {
        state_.with([&](State& s) { s = State{metadata, std::nullopt}; });
    }
    bool hasMetadata() { return state_.with([](State& s) { return s.metadata; }); }
    // Where the cast's newest frame puts the pointer; none: off the recorded
    // picture (another monitor, outside the cast window) or hidden.
    void moved(std::optional<Point> position) {
        state_.with([&](State& s) { s.position = position; });
    }
    // The last position reported; none before the first, or while the
    // pointer is off the picture.
    std::optional<Point> position() {
        return state_.with([](State& s) { return s.position; });
    }

private:
    struct State {
        bool metadata = false;
        std::optional<Point> position;
    };
    LockedValue<State> state_;
};

}  // namespace quill
