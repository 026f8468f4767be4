#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Geometry.h"

namespace quill {

struct ContentApplication {
    int32_t processID = 0;
    std::string applicationName;
    std::string bundleIdentifier;
};

struct ContentDisplay {
    uint32_t displayID = 0;
    Rect frame;
};

struct ContentWindow {
    uint32_t windowID = 0;
    Rect frame;  // global display space, points
    std::optional<std::string> title;
    std::optional<ContentApplication> owningApplication;
};

// What may be captured, as one snapshot.
struct ShareableContent {
    std::vector<ContentDisplay> displays;
    std::vector<ContentWindow> windows;
    std::vector<ContentApplication> applications;
};

// The shareable-content query (desktop windows included, on-screen windows
// only). The completion runs at most once, on any thread, with content or an
// error; it may never run.
class ContentProvider {
public:
    using Completion = std::function<void(std::optional<ShareableContent>, std::exception_ptr)>;
    virtual ~ContentProvider() = default;
    virtual void getShareableContent(Completion completion) = 0;
};

}  // namespace quill
