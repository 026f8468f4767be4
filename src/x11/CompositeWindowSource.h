#pragma once
#include <X11/extensions/Xdamage.h>

#include <memory>

#include "x11/CaptureArea.h"
#include "x11/CompositeSource.h"
#include "x11/WindowPixmap.h"
#include "x11/X11Resource.h"

namespace quill {

class X11Connection;

// One window's own pixels, whatever covers it: the Composite pixmap of the
// top-level window that holds it (the window manager's frame with its
// decorations, or the window itself when it has none), pixel for pixel while
// it keeps the size it started with, scaled uniformly and centred in the
// output once it has another. While the window is iconified or otherwise
// off screen the output keeps its last picture.
class CompositeWindowSource final : public CompositeSource {
public:
    // Throws PlatformError when there is no such window or it is not on
    // screen. The root's subwindows must be redirected.
    CompositeWindowSource(X11Connection& connection, int damageEventBase, Window client);
    ~CompositeWindowSource() override;

    void handleEvent(const XEvent& event) override;
    void settle() override;
    bool changed() const override { return changed_; }
    std::optional<std::string> failure() const override { return failure_; }
    std::optional<ReadableArea> compose(Picture output, int width, int height) override;

private:
    // Finds the frame and its size; false when the window is gone.
    bool locate();

    X11Connection& connection_;
    int damageEventBase_;
    Window window_;
    Window frame_ = None;
    PixelRect frameOuter_;  // root coordinates, with the border
    int startWidth_ = 0;    // the frame's size when the capture started
    int startHeight_ = 0;
    bool viewable_ = false;
    XRenderPictFormat* format_ = nullptr;
    X11Resource<XDamageDestroy> damage_;
    std::unique_ptr<WindowPixmap> pixmap_;
    bool needsLocate_ = false;
    bool changed_ = true;
    std::optional<std::string> failure_;
};

}  // namespace quill
