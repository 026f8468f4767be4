#pragma once
// The owners of Xlib's handles: server-side resources (X11Resource), memory
// that Xlib hands out, connections, images and monitor lists.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <utility>

#include "base/UniqueHandle.h"

namespace quill {

// A server-side resource (window, pixmap, picture, damage, GC) or other
// handle of one connection, owned by this object and freed with
// `Free(display, id)` on the connection it was made on.
template <auto Free, typename Id = XID>
class X11Resource {
public:
    X11Resource() = default;
    X11Resource(Display* display, Id id) : display_(display), id_(id) {}
    ~X11Resource() { reset(); }
    X11Resource(X11Resource&& other) noexcept : display_(other.display_), id_(std::exchange(other.id_, Id{})) {}
    X11Resource& operator=(X11Resource&& other) noexcept {
        if (this != &other) {
            reset();
            display_ = other.display_;
            id_ = std::exchange(other.id_, Id{});
        }
        return *this;
    }
    X11Resource(const X11Resource&) = delete;
    X11Resource& operator=(const X11Resource&) = delete;

    Id get() const { return id_; }
    explicit operator bool() const { return id_ != Id{}; }
    void reset() {
        if (id_ != Id{}) Free(display_, std::exchange(id_, Id{}));
    }

private:
    Display* display_ = nullptr;
    Id id_{};
};

// Memory that Xlib handed out and XFree releases.
template <typename T>
using XMemory = UniqueHandle<T, XFree>;

// A connection of our own, closed when it goes.
using DisplayPtr = UniqueHandle<Display, XCloseDisplay>;

// An image structure over pixels that something else owns (a shared memory
// segment, a canvas): the pixels are let go before the structure is destroyed.
inline void destroyImage(XImage* image) {
    image->data = nullptr;
    XDestroyImage(image);
}
using XImagePtr = UniqueHandle<XImage, destroyImage>;

// A RandR monitor list.
using MonitorListPtr = UniqueHandle<XRRMonitorInfo, XRRFreeMonitors>;

}  // namespace quill
