#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/DisplayServer.h"

namespace quill {

// Returns when the screen may be captured; otherwise logs
// "screen recording permission not active" and throws HelperError::screenPermission.
void requireScreenPermission(DisplayServer& displays);

// The active displays in the server's order; empty when the query fails.
std::vector<uint32_t> activeDisplays(DisplayServer& displays);

// A window's bounds in global display space, absent when there is no such
// window or it has no bounds.
std::optional<Rect> windowBounds(DisplayServer& displays, uint32_t windowID);

}  // namespace quill
