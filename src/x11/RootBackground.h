#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <memory>

#include "x11/CaptureArea.h"
#include "x11/ScaledPicture.h"
#include "x11/WindowPixmap.h"
#include "x11/X11Resource.h"

namespace quill {

class X11Connection;

// The root window's own picture (its background colour or tile, as xsetroot,
// hsetroot or feh set it) over an area of the screen, including the parts
// that windows cover. Without a compositing manager it comes from a window of
// ours with a parent-relative background, kept off the screen by manual
// redirection and letting input through, whose Composite pixmap the server
// paints with the root's background. With a compositing manager (which owns
// the redirection) it comes from the root pixmap that wallpaper setters
// publish (_XROOTPMAP_ID), else black.
class RootBackground {
public:
    // `area` in root window pixels. Call with the root's property changes
    // selected (PropertyChangeMask), so that handleEvent sees new wallpapers.
    RootBackground(X11Connection& connection, PixelRect area);
    ~RootBackground();
    RootBackground(const RootBackground&) = delete;
    RootBackground& operator=(const RootBackground&) = delete;

    // Our window, which the window tree must not count as a window on screen;
    // None without one.
    Window window() const { return window_; }
    // True when the event changed the background.
    bool handleEvent(const XEvent& event);
    // Follows the capture area to its new place and size.
    void moveTo(PixelRect area);
    // Draws the background as `draw` maps the area (picture = the area) into
    // `output`; the caller clips to the pixels that no window covers.
    void draw(const ScaledDraw& draw, Picture output);

private:
    void openWindow();
    void readRootPixmap();

    X11Connection& connection_;
    PixelRect area_;
    XRenderPictFormat* format_ = nullptr;
    Atom rootPixmapAtoms_[2] = {None, None};
    Window window_ = None;
    std::unique_ptr<WindowPixmap> pixmap_;  // of window_
    ScaledPicture rootPixmap_;              // the published wallpaper, without window_
};

}  // namespace quill
