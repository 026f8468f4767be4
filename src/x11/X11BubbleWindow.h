#pragma once
#include <memory>

#include "platform/WindowSystem.h"

namespace quill {

// The camera bubble as an X window: 176×176, override-redirect (so no window
// manager decorates, places or focuses it) and raised again when something
// covers it, round through the Shape extension, faded through
// _NET_WM_WINDOW_OPACITY, moved by dragging it with the first button. It
// carries _NET_WM_PID, which is how the screen capture leaves it out. Its own
// X connection is read on the main queue; main thread only.
class X11BubbleWindow : public BubbleWindow {
public:
    // `frame` in global display space (top-left origin). Null when the
    // display cannot be opened.
    static std::unique_ptr<X11BubbleWindow> create(const Rect& frame);
    ~X11BubbleWindow() override;

    void show(double fadeSeconds) override;
    void presentFrame(const VideoFrame& frame) override;
    void revealPicture(double fadeSeconds) override;
    Rect frame() override;
    void orderOut() override;

    // The X window id (for tests and diagnostics).
    unsigned long xid() const;

    struct Impl;
    explicit X11BubbleWindow(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quill
