#pragma once
#include <X11/extensions/Xdamage.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "x11/CaptureArea.h"
#include "x11/CompositeSource.h"
#include "x11/WindowPixmap.h"
#include "x11/X11Resource.h"

namespace quill {

class X11Connection;

// An area of the screen rebuilt from the Composite pixmaps of the top-level
// windows (the children of the root) in stacking order, over black, leaving
// out the windows of some processes. Damage is followed per window, so
// changes in a left-out window cost nothing.
class CompositeDisplaySource final : public CompositeSource {
public:
    // `area` in root window pixels. The root's subwindows must be redirected.
    CompositeDisplaySource(X11Connection& connection, int damageEventBase, PixelRect area,
                           std::vector<int32_t> excludedPids);
    ~CompositeDisplaySource() override;

    void handleEvent(const XEvent& event) override;
    void settle() override;
    bool changed() const override { return changed_; }
    std::optional<std::string> failure() const override { return std::nullopt; }
    void compose(Picture output, int width, int height) override;

private:
    struct TopLevel;
    void rescan();
    void refresh(TopLevel& window);
    bool isExcluded(const TopLevel& window) const;
    // Whether the window shows in the picture at all.
    bool isDrawn(const TopLevel& window) const;
    TopLevel* find(Window window);
    void restack(Window window, Window above);

    X11Connection& connection_;
    int damageEventBase_;
    PixelRect area_;
    std::vector<int32_t> excludedPids_;
    std::vector<std::unique_ptr<TopLevel>> stack_;  // bottom to top
    bool hasShape_ = false;
    bool needsRescan_ = true;
    bool changed_ = true;
};

}  // namespace quill
