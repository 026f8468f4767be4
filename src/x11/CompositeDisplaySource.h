#pragma once
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/Geometry.h"
#include "x11/CaptureArea.h"
#include "x11/CompositeSource.h"
#include "x11/RootBackground.h"
#include "x11/ScaledPicture.h"
#include "x11/SubwindowRedirection.h"
#include "x11/WindowPixmap.h"
#include "x11/X11Resource.h"

namespace quill {

class X11Connection;

// An area of a display. While no window of the left-out processes is on
// screen in the area, the picture is the root window as the server shows it
// (windows, their shapes and alpha as drawn, a compositing manager's
// shadows and fades): read straight from the screen, or scaled by Render.
// Otherwise it is rebuilt from the Composite pixmaps of the top-level windows
// (the children of the root) in stacking order over the root's own
// background, without those windows, drawing each one as the server does
// without a compositing manager: its colour channels copied, alpha or not,
// inside its bounding shape. Damage is followed per window then, so changes
// in a left-out window cost nothing. The windows are redirected only while
// they are composed (and a moment after, in case a left-out window comes
// straight back): redirection costs the server a copy of every change. The
// parts of a freshly redirected window that may still show a left-out window
// above it are black until its client paints them. The area follows the
// display when its mode changes (scaled uniformly into the output from then
// on), and the source fails when the display goes away.
class CompositeDisplaySource final : public CompositeSource {
public:
    // Throws PlatformError when the display is not active, the area misses
    // it, or the windows cannot be redirected.
    CompositeDisplaySource(X11Connection& connection, int damageEventBase, uint32_t displayID,
                           std::optional<Rect> sourceRect, std::vector<int32_t> excludedPids);
    ~CompositeDisplaySource() override;

    void handleEvent(const XEvent& event) override;
    void settle() override;
    bool changed() const override { return changed_; }
    std::optional<std::string> failure() const override { return failure_; }
    std::optional<ReadableArea> compose(Picture output, int width, int height) override;

private:
    struct TopLevel;
    void rescan();
    void refresh(TopLevel& window);
    // Follows the window's damage, unless it is left out or draws nothing.
    void watchDamage(TopLevel& window);
    // Reads the screen (true) or composes the windows (false) from now on.
    void setDirect(bool direct);
    // Redirects the windows, following their damage; each that was not
    // redirected before gets the parts that may show a left-out window
    // marked unpainted.
    void redirect();
    void dropRedirection();
    // Marks what may show of left-out windows above it in the window's new pixmap.
    void markSeed(TopLevel& window);
    // Takes the window's damage, and the parts that its client painted
    // from its unpainted ones.
    void takeDamage(TopLevel& window);
    void followDisplay();
    void lookUpMissingOwners();
    bool isExcluded(const TopLevel& window) const;
    // Whether the window shows in the picture at all.
    bool isDrawn(const TopLevel& window) const;
    // Whether a window that must be left out is on screen in the area.
    bool mustLeaveOut() const;
    TopLevel* find(Window window);
    void restack(Window window, Window above);
    // Where the area goes in the output: all of it, or, once the area's size
    // is not the one it started with, a uniformly scaled, centred rectangle.
    PixelRect outputRect(int width, int height) const;
    std::optional<ReadableArea> composeWindows(Picture output, const PixelRect& outRect, int width, int height);

    X11Connection& connection_;
    int damageEventBase_;
    int shapeEventBase_ = -1;
    int randrEventBase_ = -1;
    uint32_t displayID_;
    std::optional<Rect> sourceRect_;
    PixelRect area_;
    int startWidth_ = 0;
    int startHeight_ = 0;
    std::vector<int32_t> excludedPids_;
    bool watchesOtherProcesses_;  // a process other than this one is left out
    std::vector<std::unique_ptr<TopLevel>> stack_;  // bottom to top
    X11Resource<XDamageDestroy> rootDamage_;
    ScaledPicture rootPicture_;  // the screen, windows included
    bool rootReadable_ = false;  // the root's pixels have the output's layout
    std::unique_ptr<RootBackground> background_;  // made when first needed
    bool direct_ = true;
    std::unique_ptr<SubwindowRedirection> redirection_;  // while pixmaps are needed
    std::chrono::steady_clock::time_point directSince_;
    X11Resource<XFixesDestroyRegion> damageParts_;  // made when first needed
    bool needsRescan_ = true;
    bool needsDisplayCheck_ = false;
    // RandR reports mode and output changes, but not monitors defined or
    // removed by hand (xrandr --setmonitor, --delmonitor): those are looked
    // for now and then.
    std::chrono::steady_clock::time_point lastDisplayCheck_;
    // A window manager may map a frame before its client says which process
    // it belongs to (_NET_WM_PID), and nothing tells us when it does: owners
    // still unknown are asked for again now and then.
    std::chrono::steady_clock::time_point lastOwnerLookup_;
    bool changed_ = true;
    std::optional<std::string> failure_;
};

}  // namespace quill
