#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "base/Geometry.h"
#include "platform/MediaSample.h"

namespace quill {

// A screen as the window system sees it: frames in global display space
// (origin at the primary screen's top-left corner, y growing downward).
struct ScreenInfo {
    uint32_t displayNumber = 0;
    Rect frame;
    Rect visibleFrame;  // the part not covered by panels and docks
};

// The round camera bubble. Main thread only.
class BubbleWindow {
public:
    virtual ~BubbleWindow() = default;
    // Shows the window, fading it in over `fadeSeconds`.
    virtual void show(double fadeSeconds) = 0;
    // A camera picture to draw (mirrored, filled and cropped to the circle).
    virtual void presentFrame(const VideoFrame& frame) = 0;
    // Fades the live picture in over the placeholder and hides the placeholder.
    virtual void revealPicture(double fadeSeconds) = 0;
    // Current frame, global display space.
    virtual Rect frame() = 0;
    virtual void orderOut() = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // Whether this process may show windows at all.
    virtual bool windowsAllowed() = 0;
    // Main thread; the first screen is the primary one. Empty without a display.
    virtual std::vector<ScreenInfo> screens() = 0;
    // Main thread; nullptr when no window can be made.
    virtual std::unique_ptr<BubbleWindow> makeBubble(const Rect& frame) = 0;
};

}  // namespace quill
