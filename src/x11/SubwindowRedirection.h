#pragma once
#include <X11/Xlib.h>

namespace quill {

class X11Connection;

// Automatic Composite redirection of the root's children, held by this
// object: while it lives, every top-level window has a pixmap of its own,
// which the server keeps painting onto the screen. That costs the server a
// copy of every change, so it is held only while pixmaps are needed. Other
// clients' redirections (a compositing manager's) are not touched.
class SubwindowRedirection {
public:
    // Throws PlatformError when the server refuses.
    explicit SubwindowRedirection(X11Connection& connection);
    ~SubwindowRedirection();
    SubwindowRedirection(const SubwindowRedirection&) = delete;
    SubwindowRedirection& operator=(const SubwindowRedirection&) = delete;

private:
    X11Connection& connection_;
};

}  // namespace quill
