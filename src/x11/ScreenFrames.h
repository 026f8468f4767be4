#pragma once
#include <optional>
#include <vector>

#include "base/Geometry.h"
#include "platform/WindowSystem.h"
#include "x11/RandrMonitors.h"

namespace quill {

// Turns a rectangle between global display space (top-left origin, y down) and
// window-system space (origin at the primary screen's bottom-left corner, y
// up); the same flip goes both ways.
Rect flipVertically(const Rect& rect, double primaryHeight);

// The screens of a monitor layout, primary first, the others in the server's
// order. Frames are in window-system space; the visible frame is the work area
// (root pixels) within the monitor, or the whole monitor without one.
std::vector<ScreenInfo> screensFromMonitors(const std::vector<RandrMonitor>& monitors,
                                            const std::optional<Rect>& workArea);

// Window-system frame → root-window pixels, and back.
Rect rootFromScreenSpace(const Rect& frame, const std::vector<RandrMonitor>& monitors);
Rect screenSpaceFromRoot(const Rect& root, const std::vector<RandrMonitor>& monitors);

}  // namespace quill
