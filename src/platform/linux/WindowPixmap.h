#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include "platform/linux/X11Resource.h"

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
    // be named.
    WindowPixmap(X11Connection& connection, Window window, XRenderPictFormat* format);
    Picture picture() const { return picture_.get(); }
    explicit operator bool() const { return static_cast<bool>(picture_); }

private:
    X11Resource<XFreePixmap> pixmap_;
    X11Resource<XRenderFreePicture> picture_;
};

}  // namespace quill
