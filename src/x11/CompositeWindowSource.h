#pragma once
#include <X11/extensions/Xdamage.h>

#include <memory>

#include "x11/CaptureArea.h"
#include "x11/CompositeSource.h"
#include "x11/WindowPixmap.h"
#include "x11/X11Resource.h"

namespace quill {

class X11Connection;

// One window's own pixels, whatever covers it: the client area cut out of the
// Composite pixmap of the top-level window that holds it (the window
// manager's frame, or the window itself when it has none).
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
    void compose(Picture output, int width, int height) override;

private:
    // Finds the frame and where the client sits in its pixmap; false when the
    // window is gone.
    bool locate();

    X11Connection& connection_;
    int damageEventBase_;
    Window window_;
    Window frame_ = None;
    PixelRect frameOuter_;          // root coordinates, with the border
    PixelRect client_;              // in the frame's pixmap
    bool viewable_ = false;
    XRenderPictFormat* format_ = nullptr;
    X11Resource<XDamageDestroy> damage_;
    std::unique_ptr<WindowPixmap> pixmap_;
    bool needsLocate_ = false;
    bool changed_ = true;
    std::optional<std::string> failure_;
};

}  // namespace quill
