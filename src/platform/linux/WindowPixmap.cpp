/*
 * Names a window's Composite pixmap and wraps it in a Render picture, keeping both only when the X
 * server reported no error for these requests.
 */
#include "platform/linux/WindowPixmap.h"

#include <X11/extensions/Xcomposite.h>

#include "platform/linux/X11Connection.h"

namespace quill {

WindowPixmap::WindowPixmap(X11Connection& connection, Window window, XRenderPictFormat* format) {
    Display* display = connection.display();
    // The serial is taken before the requests, so errorSince covers exactly them.
    unsigned long serial = connection.nextSerial();
    Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
    X11Resource<XFreePixmap> named(display, pixmap);
    XRenderPictureAttributes attributes{};
    Picture picture = XRenderCreatePicture(display, pixmap, format, 0, &attributes);
    X11Resource<XRenderFreePicture> wrapped(display, picture);
    // An unmapped window has no pixmap (BadMatch); keep nothing then.
    if (connection.errorSince(serial)) return;
    // Stored only on success; otherwise the locals go out of scope here.
    pixmap_ = std::move(named);
    picture_ = std::move(wrapped);
}

}  // namespace quill
