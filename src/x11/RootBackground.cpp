/*
 * Supplies the root window's background for a capture area from one of three sources. The first is
 * a manually redirected, input-transparent window of our own whose parent-relative background the
 * server paints, used when no compositing manager owns the screen's selection. Otherwise it is the
 * wallpaper pixmap published on the root, and failing that black. handleEvent and moveTo keep the
 * chosen source current, and draw uses the first one available.
 */
#include "x11/RootBackground.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>

#include <string>

#include "x11/X11Connection.h"

namespace quill {
namespace {

bool compositingManagerRuns(Display* display) {
    // A compositing manager owns the selection named _NET_WM_CM_S followed by the screen number,
    // for example _NET_WM_CM_S0 for screen 0.
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
}

}  // namespace

RootBackground::RootBackground(X11Connection& connection, PixelRect area) : connection_(connection), area_(area) {
    Display* display = connection_.display();
    format_ = XRenderFindVisualFormat(display, DefaultVisual(display, DefaultScreen(display)));
    rootPixmapAtoms_[0] = XInternAtom(display, "_XROOTPMAP_ID", False);
    rootPixmapAtoms_[1] = XInternAtom(display, "ESETROOT_PMAP_ID", False);
    if (!compositingManagerRuns(display)) openWindow();
    // When openWindow fails, window_ stays None and the published root pixmap is tried instead.
    if (!window_) readRootPixmap();
}

RootBackground::~RootBackground() {
    pixmap_.reset();
    if (window_) XDestroyWindow(connection_.display(), window_);
}

void RootBackground::openWindow() {
    Display* display = connection_.display();
    XSetWindowAttributes attributes{};
    // ParentRelative makes the server fill the window with the root's background, aligned as it is
    // on the root itself.
    attributes.background_pixmap = ParentRelative;
    attributes.override_redirect = True;
    unsigned long serial = connection_.nextSerial();
    Window window = XCreateWindow(display, connection_.root(), area_.x, area_.y, static_cast<unsigned>(area_.width),
                                  static_cast<unsigned>(area_.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixmap | CWOverrideRedirect, &attributes);
    // Redirected by hand, the window is painted into its pixmap only, never
    // onto the screen; a compositing manager that started meanwhile refuses
    // this (BadAccess) and would show it.
    XCompositeRedirectWindow(display, window, CompositeRedirectManual);
    if (connection_.errorSince(serial)) {
        XDestroyWindow(display, window);
        return;
    }
    // An empty input shape lets pointer events pass through to the windows beneath.
    XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XLowerWindow(display, window);
    XMapWindow(display, window);
    window_ = window;
    pixmap_ = std::make_unique<WindowPixmap>(connection_, window_, format_);
}

void RootBackground::readRootPixmap() {
    // Cleared first so that draw falls back to black when neither property yields a usable pixmap.
    rootPixmap_ = ScaledPicture();
    Display* display = connection_.display();
    // _XROOTPMAP_ID is tried before ESETROOT_PMAP_ID; the first whose pixmap can be wrapped in a
    // picture wins.
    for (Atom name : rootPixmapAtoms_) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(display, connection_.root(), name, 0, 1, False, XA_PIXMAP, &type, &format, &count,
                               &after, &raw) != Success)
            continue;
        XMemory<unsigned char> data(raw);
        // Only a single 32-bit PIXMAP item is accepted, and anything else moves on to the next
        // name; with format 32, Xlib returns each item as a long, hence the unsigned long read.
        if (type != XA_PIXMAP || format != 32 || count != 1) continue;
        Pixmap pixmap = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(raw));
        XRenderPictureAttributes attributes{};
        attributes.repeat = RepeatNormal;  // tiled from the root's origin, like a background
        unsigned long serial = connection_.nextSerial();
        ScaledPicture picture(display, XRenderCreatePicture(display, pixmap, format_, CPRepeat, &attributes));
        // The pixmap belongs to another client and may be gone already.
        if (connection_.errorSince(serial)) continue;
        rootPixmap_ = std::move(picture);
        return;
    }
}

bool RootBackground::handleEvent(const XEvent& event) {
    if (event.type != PropertyNotify || event.xproperty.window != connection_.root()) return false;
    Atom name = event.xproperty.atom;
    // Only the wallpaper properties matter here; other root property changes return false so the
    // caller can handle them.
    if (name != rootPixmapAtoms_[0] && name != rootPixmapAtoms_[1] &&
        name != XInternAtom(connection_.display(), "_XSETROOT_ID", False))
        return false;
    // A new wallpaper: the root's background changed with it.
    if (window_)
        XClearArea(connection_.display(), window_, 0, 0, 0, 0, False);
    else
        readRootPixmap();
    return true;
}

void RootBackground::moveTo(PixelRect area) {
    if (area == area_) return;
    area_ = area;
    if (!window_) return;
    // The old pixmap is dropped before the resize, and a new one is taken afterwards at the new
    // size.
    pixmap_.reset();
    XMoveResizeWindow(connection_.display(), window_, area_.x, area_.y, static_cast<unsigned>(area_.width),
                      static_cast<unsigned>(area_.height));
    // A parent-relative background follows the root's tile: repaint it at
    // the new place.
    XClearArea(connection_.display(), window_, 0, 0, 0, 0, False);
    pixmap_ = std::make_unique<WindowPixmap>(connection_, window_, format_);
}

void RootBackground::draw(const ScaledDraw& draw, Picture output) {
    if (pixmap_ && *pixmap_) {
        pixmap_->draw(PictOpSrc, draw, output);
        return;
    }
    if (rootPixmap_) {
        // The same map, with the picture at the root's origin.
        ScaledDraw fromRoot = draw;
        // The draw maps output pixels into area coordinates, and adding the area's root position
        // turns them into root coordinates, where the repeating tile starts; for an area at (100,
        // 50), every lookup shifts by 100 and 50.
        fromRoot.offsetX += area_.x;
        fromRoot.offsetY += area_.y;
        rootPixmap_.draw(PictOpSrc, fromRoot, output);
        return;
    }
    XRenderColor black{0, 0, 0, 0xffff};
    const PixelRect& t = draw.target;
    XRenderFillRectangle(connection_.display(), PictOpSrc, output, &black, t.x, t.y, static_cast<unsigned>(t.width),
                         static_cast<unsigned>(t.height));
}

}  // namespace quill
