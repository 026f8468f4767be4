#include "x11/WindowPixmap.h"

#include <X11/extensions/Xcomposite.h>

#include "x11/X11Connection.h"

namespace quill {

WindowPixmap::WindowPixmap(X11Connection& connection, Window window, XRenderPictFormat* format, bool padEdges)
    : display_(connection.display()) {
    Display* display = display_;
    unsigned long serial = connection.nextSerial();
    Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
    X11Resource<XFreePixmap> named(display, pixmap);
    XRenderPictureAttributes attributes{};
    attributes.repeat = padEdges ? RepeatPad : RepeatNone;
    Picture picture = XRenderCreatePicture(display, pixmap, format, CPRepeat, &attributes);
    X11Resource<XRenderFreePicture> wrapped(display, picture);
    // An unmapped window has no pixmap (BadMatch); keep nothing then.
    if (connection.errorSince(serial)) return;
    pixmap_ = std::move(named);
    picture_ = std::move(wrapped);
}

void WindowPixmap::draw(int op, const ScaledDraw& draw, Picture destination) {
    const PixelRect& target = draw.target;
    if (!picture_ || target.isEmpty()) return;
    auto width = static_cast<unsigned>(target.width), height = static_cast<unsigned>(target.height);
    if (!draw.isScaled()) {
        if (transformed_) {
            XTransform identity{{{XDoubleToFixed(1), 0, 0}, {0, XDoubleToFixed(1), 0}, {0, 0, XDoubleToFixed(1)}}};
            XRenderSetPictureTransform(display_, picture_.get(), &identity);
            XRenderSetPictureFilter(display_, picture_.get(), FilterNearest, nullptr, 0);
            transformed_ = false;
        }
        XRenderComposite(display_, op, picture_.get(), None, destination,
                         target.x + static_cast<int>(draw.offsetX), target.y + static_cast<int>(draw.offsetY), 0, 0,
                         target.x, target.y, width, height);
        return;
    }
    // Render maps destination pixels to source pixels through the transform.
    XTransform transform{{{XDoubleToFixed(draw.scaleX), 0, XDoubleToFixed(draw.offsetX)},
                          {0, XDoubleToFixed(draw.scaleY), XDoubleToFixed(draw.offsetY)},
                          {0, 0, XDoubleToFixed(1)}}};
    XRenderSetPictureTransform(display_, picture_.get(), &transform);
    if (!transformed_) XRenderSetPictureFilter(display_, picture_.get(), FilterBilinear, nullptr, 0);
    transformed_ = true;
    XRenderComposite(display_, op, picture_.get(), None, destination, target.x, target.y, 0, 0, target.x, target.y,
                     width, height);
}

}  // namespace quill
