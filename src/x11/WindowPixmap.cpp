/*
 * Names a window's Composite pixmap and wraps it in a Render picture with the chosen repeat mode.
 * Both requests go out before a single error check, and the pair is kept only when no error has
 * arrived since the serial taken first.
 */
#include "x11/WindowPixmap.h"

#include <X11/extensions/Xcomposite.h>

#include "x11/X11Connection.h"

namespace quill {

WindowPixmap::WindowPixmap(X11Connection& connection, Window window, XRenderPictFormat* format, bool padEdges) {
    Display* display = connection.display();
    unsigned long serial = connection.nextSerial();
    Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
    // Owned at once, so both the pixmap and the picture are freed if the error check discards
    // them.
    X11Resource<XFreePixmap> named(display, pixmap);
    XRenderPictureAttributes attributes{};
    attributes.repeat = padEdges ? RepeatPad : RepeatNone;
    ScaledPicture wrapped(display, XRenderCreatePicture(display, pixmap, format, CPRepeat, &attributes));
    // An unmapped window has no pixmap (BadMatch); keep nothing then.
    if (connection.errorSince(serial)) return;
    pixmap_ = std::move(named);
    picture_ = std::move(wrapped);
}

}  // namespace quill
