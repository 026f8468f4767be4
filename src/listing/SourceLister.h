#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/RectJSON.h"
#include "platform/Platform.h"

namespace quill {

struct DisplayInfo {
    uint32_t id = 0;
    std::string name;
    RectJSON frame;
    double scale = 1;
};

struct WindowInfo {
    uint32_t id = 0;
    std::string title;
    std::string app;
    std::string bundleId;
    int32_t pid = 0;
    RectJSON frame;
};

struct SourcesResult {
    std::vector<DisplayInfo> displays;
    std::vector<WindowInfo> windows;
};

void to_json(nlohmann::json& j, const DisplayInfo& d);
void to_json(nlohmann::json& j, const WindowInfo& w);
void to_json(nlohmann::json& j, const SourcesResult& r);

// Pixels per point of a display's current mode (2.0 when unknown).
double scaleFor(DisplayServer& displays, uint32_t displayID);

// "Built-in display" for the built-in panel, else "Display <id>".
std::string displayName(uint32_t displayID, bool builtin);

namespace SourceLister {
// The displays and the ordinary application windows that can be recorded.
// Throws HelperError::screenPermission without a display.
SourcesResult list(Platform& platform);
// The same over any display server, leaving out the windows of the processes
// `ownPid` and `parentPid`.
SourcesResult list(DisplayServer& displays, int32_t ownPid, int32_t parentPid);
}  // namespace SourceLister

}  // namespace quill
