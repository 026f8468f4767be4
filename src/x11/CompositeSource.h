#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <optional>
#include <string>

namespace quill {

// What a composite capture draws from: a display without some windows, or one
// window. It follows the window tree through the events of its connection,
// and knows through XDamage whether its picture changed since the last
// compose.
class CompositeSource {
public:
    virtual ~CompositeSource() = default;
    virtual void handleEvent(const XEvent& event) = 0;
    // Brings the source up to date after a batch of events.
    virtual void settle() = 0;
    // Whether the picture may differ from the last one composed.
    virtual bool changed() const = 0;
    // Why the source cannot be captured any more; absent while it can.
    virtual std::optional<std::string> failure() const = 0;
    // Draws the whole picture scaled to `width` × `height` into `output`;
    // changed() is false afterwards until the next change.
    virtual void compose(Picture output, int width, int height) = 0;
};

}  // namespace quill
