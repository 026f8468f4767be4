#pragma once
#include <optional>
#include <vector>

#include "base/Geometry.h"
#include "platform/WindowSystem.h"
#include "x11/RandrMonitors.h"

namespace quill {

// The screens of a monitor layout, primary first, the others in the server's
// order. Frames are in global display space (origin at the primary monitor's
// top-left corner, y down); the visible frame is the work area (root pixels)
// within the monitor, or the whole monitor without one.
std::vector<ScreenInfo> screensFromMonitors(const std::vector<RandrMonitor>& monitors,
                                            const std::optional<Rect>& workArea);

// Global display space → root-window pixels, and back.
Rect rootFromGlobal(const Rect& frame, const std::vector<RandrMonitor>& monitors);
Rect globalFromRoot(const Rect& root, const std::vector<RandrMonitor>& monitors);

}  // namespace quill
