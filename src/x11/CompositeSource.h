#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <optional>
#include <string>

#include "x11/CaptureArea.h"

namespace quill {

// Pixels on the server that are the picture as they are, at the output's
// size: the area of `drawable` with its corner at (x, y).
struct ReadableArea {
    Drawable drawable = 0;
    int x = 0;
    int y = 0;
};

// Whether a drawable of this format reads back as a ReadableArea must: 8-bit
// B, G, R in 24 bits of 32-bit pixels.
inline bool readsAsIs(const XRenderPictFormat* format) {
    return format && format->type == PictTypeDirect && format->depth == 24 && format->direct.red == 16 &&
           format->direct.redMask == 0xff && format->direct.green == 8 && format->direct.greenMask == 0xff &&
           format->direct.blue == 0 && format->direct.blueMask == 0xff;
}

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
    // answer an area of a 24-bit drawable (the root window, a window's
    // pixmap), of the output's size, whose pixels are the picture as they
    // are: the caller reads those, saving the server a copy of the picture.
    virtual std::optional<ReadableArea> compose(Picture output, int width, int height) = 0;
};

}  // namespace quill
