#pragma once
// The owners of Xlib's handles: server-side resources (X11Resource), memory
// that Xlib hands out, connections, images and monitor lists.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <utility>

#include "base/UniqueHandle.h"

namespace quill {

// A server-side resource (pixmap, picture, damage, region) owned by this
// object and freed with `Free` on the connection it was made on.
template <auto Free>
class X11Resource {
public:
    X11Resource() = default;
    X11Resource(Display* display, XID id) : display_(display), id_(id) {}
    ~X11Resource() { reset(); }
    X11Resource(X11Resource&& other) noexcept
        : display_(other.display_), id_(std::exchange(other.id_, XID(0))) {}
    X11Resource& operator=(X11Resource&& other) noexcept {
        if (this != &other) {
            reset();
            display_ = other.display_;
            id_ = std::exchange(other.id_, XID(0));
        }
        return *this;
    }
    X11Resource(const X11Resource&) = delete;
    X11Resource& operator=(const X11Resource&) = delete;

    XID get() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    void reset() {
        if (id_) Free(display_, std::exchange(id_, XID(0)));
    }

private:
    Display* display_ = nullptr;
    XID id_ = 0;
};

// Memory that Xlib handed out and XFree releases.
template <typename T>
using XMemory = UniqueHandle<T, XFree>;

// A connection of our own, closed when it goes.
using DisplayPtr = UniqueHandle<Display, XCloseDisplay>;

// An image structure (XDestroyImage is a macro that calls the image's own
// destroy function: an image made for shared memory frees the structure only).
inline void destroyImage(XImage* image) { XDestroyImage(image); }
using XImagePtr = UniqueHandle<XImage, destroyImage>;

// A RandR monitor list.
using MonitorListPtr = UniqueHandle<XRRMonitorInfo, XRRFreeMonitors>;

}  // namespace quill
