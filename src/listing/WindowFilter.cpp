/*
 * Decides which on-screen windows can be offered for recording and builds their entries.
 * `listedWindows` makes one BundleCache for the whole list and runs each window through
 * `listedWindow`. The application lookup comes last among the tests, so it runs only for windows
 * that passed everything else, and at most once per process.
 */
#include "listing/WindowFilter.h"

namespace quill {

const std::string& BundleCache::textFor(int32_t pid) {
    auto cached = texts_.find(pid);
    if (cached != texts_.end()) return cached->second;
    // The text starts as `dropped`, so a process with no running application, or with a
    // non-regular one, is cached as dropped along with all its windows.
    std::string text = dropped;
    std::optional<RunningApplication> application = lookup_(pid);
    if (application && application->activationPolicy == RunningApplication::regular)
        text = application->bundleIdentifier.value_or("");
    // The returned reference stays valid across later inserts, because std::map never moves its
    // nodes.
    return texts_.emplace(pid, std::move(text)).first->second;
}

std::optional<WindowInfo> listedWindow(const WindowDescription& window, ExcludedProcesses excluded,
                                       BundleCache& bundles) {
    if (!window.layer || *window.layer != 0) return std::nullopt;
    if (!window.number) return std::nullopt;
    WindowInfo info;
    info.id = static_cast<uint32_t>(*window.number);
    if (!window.ownerPid) return std::nullopt;
    info.pid = static_cast<int32_t>(*window.ownerPid);
    if (info.pid == excluded.own || info.pid == excluded.parent) return std::nullopt;
    if (!window.bounds) return std::nullopt;
    const Rect& bounds = *window.bounds;
    // The test is written as a negation so that a NaN width or height also drops the window.
    if (!(bounds.width >= kMinimumWindowWidth && bounds.height >= kMinimumWindowHeight)) return std::nullopt;
    // A window that reports no alpha is kept, while a NaN alpha fails the comparison and is
    // dropped.
    if (window.alpha && !(*window.alpha > kInvisibleAlpha)) return std::nullopt;
    info.app = window.ownerName.value_or("");
    info.title = window.name.value_or("");
    if (info.title.empty() && info.app.empty()) return std::nullopt;
    const std::string& bundle = bundles.textFor(info.pid);
    // This compares string contents against the marker text, not pointers.
    if (bundle == BundleCache::dropped) return std::nullopt;
    info.bundleId = bundle;
    info.frame = RectJSON::from(bounds);
    return info;
}

std::vector<WindowInfo> listedWindows(const std::vector<WindowDescription>& windows, ExcludedProcesses excluded,
                                      const ApplicationLookup& lookup) {
    BundleCache bundles(lookup);
    std::vector<WindowInfo> listed;
    for (const WindowDescription& window : windows)
        if (auto info = listedWindow(window, excluded, bundles)) listed.push_back(std::move(*info));
    return listed;
}

}  // namespace quill
