#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <optional>
#include <string>

#include "x11/CaptureArea.h"

namespace quill {

// What a composite capture draws from: a display (or an area of it), or one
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
    // Draws the whole picture into `output` (`width` × `height`); changed()
    // is false afterwards until the next change. Instead of drawing, it may
    // answer an area of the root window, of the output's size, whose pixels
    // are the picture as they are: the caller reads those.
    virtual std::optional<PixelRect> compose(Picture output, int width, int height) = 0;
};

}  // namespace quill
