#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include "x11/ScaledPicture.h"
#include "x11/X11Resource.h"

namespace quill {

class X11Connection;

// The off-screen pixmap that Composite keeps for a redirected top-level
// window, named and wrapped in a Render picture. It covers the window with
// its border, origin at the border's outer corner. The name is only good for
// the window's current size and mapping: make a new one after a resize or a
// map.
class WindowPixmap {
public:
    // An empty object (no picture) when the window is not viewable or cannot
    // be named. With `padEdges`, a scaled draw repeats the edge pixels
    // beyond the pixmap instead of fading them out.
    WindowPixmap(X11Connection& connection, Window window, XRenderPictFormat* format, bool padEdges = false);
    explicit operator bool() const { return static_cast<bool>(picture_); }
    // The pixmap itself, for reading its pixels; None when empty.
    Pixmap pixmap() const { return pixmap_.get(); }

    // Composites into `destination` with `op` as `draw` maps it.
    void draw(int op, const ScaledDraw& draw, Picture destination) { picture_.draw(op, draw, destination); }

private:
    X11Resource<XFreePixmap> pixmap_;
    ScaledPicture picture_;
};

}  // namespace quill
