#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "listing/SourceLister.h"
#include "platform/DisplayServer.h"

namespace quill {

// The running application of a process, or absent when there is none.
using ApplicationLookup = std::function<std::optional<RunningApplication>(int32_t pid)>;

// The bundle text of each process for one listing: the bundle identifier of a
// regular application (empty when it has none), or `dropped` for a process
// whose windows are not listed. Each process is looked up once.
class BundleCache {
public:
    static constexpr const char* dropped = "-";

    explicit BundleCache(ApplicationLookup lookup) : lookup_(std::move(lookup)) {}
    const std::string& textFor(int32_t pid);

private:
    ApplicationLookup lookup_;
    std::map<int32_t, std::string> texts_;
};

// Processes whose windows are never listed: the lister itself and the host
// that started it.
struct ExcludedProcesses {
    int32_t own = 0;
    int32_t parent = 0;
};

// The smallest window worth offering, in points; smaller ones are palettes,
// badges and the like.
constexpr double kMinimumWindowWidth = 120;
constexpr double kMinimumWindowHeight = 80;
// Windows this transparent or more are invisible helpers.
constexpr double kInvisibleAlpha = 0.01;

// The listing entry of one window description, or absent when the window is
// not an ordinary on-screen application window. The tests run in a fixed
// order and the first that fails drops the window: layer 0, a number, an
// owner pid that is not an excluded process, bounds, the minimum size, alpha,
// a title or owner name, and a regular owning application.
std::optional<WindowInfo> listedWindow(const WindowDescription& window, ExcludedProcesses excluded,
                                       BundleCache& bundles);

// The listed windows of a window list, in its order, with one bundle cache
// for the whole list.
std::vector<WindowInfo> listedWindows(const std::vector<WindowDescription>& windows, ExcludedProcesses excluded,
                                      const ApplicationLookup& lookup);

}  // namespace quill
