/*
 * Resolves a configured source (a window, a display or an area of a display) into the display to
 * capture, the frame it covers, a name, an optional crop and, when shareable content is present, a
 * content filter. resolveSource picks the path by the source's kind. With content, windows and
 * displays must appear in the content's lists and the stream gets a filter. Without content, a
 * window is found through the display server and recorded as a crop of the display holding its
 * midpoint, with a warning. Every failure to find a usable source throws sourceNotFound.
 */
#include "session/SourceResolution.h"

#include <algorithm>

#include "base/HelperError.h"
#include "screen/ScreenPermission.h"

namespace quill {
namespace {

// Pushed only on the fallback window path, where the display is cropped rather than the window
// streamed.
const char* kWindowAreaWarning = "Recording the window's area of the screen, so anything on top of it will show.";

// The display whose bounds hold the point; else the first active display;
// else the main display.
uint32_t displayHolding(Point point, const std::vector<uint32_t>& active, DisplayServer& displays) {
    // The first active display that contains the point wins, so the order of `active` decides
    // between overlapping bounds.
    for (uint32_t id : active)
        if (displays.displayBounds(id).contains(point)) return id;
    // A point outside every display, such as a window's midpoint off screen, falls back to the
    // first active display.
    if (!active.empty()) return active.front();
    return displays.mainDisplay();
}

// Either side under the minimum rejects it: a visible part of 15 by 400 points is too small.
bool tooSmall(const Rect& r) {
    return r.isEmpty() || r.width < kMinimumSourceSide || r.height < kMinimumSourceSide;
}

// A display at x 1440, y 0 and a rect at x 1500, y 100 give a crop at 60, 100 with the same size.
Rect relativeTo(const Rect& r, const Rect& display) {
    return {r.x - display.minX(), r.y - display.minY(), r.width, r.height};
}

std::string windowName(const ContentWindow& window) {
    std::string app = window.owningApplication ? window.owningApplication->applicationName : "";
    std::string title = window.title.value_or("");
    // Application and title are joined with a dash; with one empty only the other is used, and
    // with both empty the result is empty.
    if (!app.empty() && !title.empty()) return app + " \u2014 " + title;
    return app.empty() ? title : app;
}

// The window the person chose in the desktop's dialog: the stream records
// it, wherever it is; its frame starts at 0,0.
SourceResolution resolveChosenWindow(const ContentWindow& window, const std::vector<uint32_t>& active,
                                     DisplayServer& displays) {
    SourceResolution result;
    ContentFilter filter;
    filter.kind = ContentFilter::Kind::window;
    filter.windowID = window.windowID;
    result.filter = filter;
    result.sourceFrame = window.frame;
    result.sourceName = windowName(window);
    if (result.sourceName.empty()) result.sourceName = "Window";
    // The capture display is the one holding the window's midpoint, so a window spanning two
    // displays is bound to the one holding its centre.
    result.captureDisplay = displayHolding({window.frame.midX(), window.frame.midY()}, active, displays);
    return result;
}

SourceResolution resolveWindow(const SourceConfig& source, const std::optional<ShareableContent>& content,
                               const std::vector<uint32_t>& active, DisplayServer& displays) {
    // With no window id, only the window chosen in the desktop's dialog, which comes with content,
    // can serve; otherwise the source is not found.
    if (!source.windowId) {
        if (content && content->chosenWindow) return resolveChosenWindow(*content->chosenWindow, active, displays);
        throw HelperError::sourceNotFound("window");
    }
    uint32_t id = *source.windowId;
    SourceResolution result;
    if (content) {
        // On the stream path the id must be one the content offers, even if the display server
        // knows the window.
        auto it = std::find_if(content->windows.begin(), content->windows.end(),
                               [id](const ContentWindow& w) { return w.windowID == id; });
        if (it == content->windows.end()) throw HelperError::sourceNotFound("window " + std::to_string(id));
        ContentFilter filter;
        filter.kind = ContentFilter::Kind::window;
        filter.windowID = id;
        result.filter = filter;
        result.sourceFrame = it->frame;
        result.sourceName = windowName(*it);
    } else {
        // On the fallback path the window's bounds come from the display server, and its name is
        // not known.
        auto bounds = windowBounds(displays, id);
        if (!bounds) throw HelperError::sourceNotFound("window " + std::to_string(id));
        result.sourceFrame = *bounds;
        result.sourceName = "Window";
    }
    result.captureDisplay =
        displayHolding({result.sourceFrame.midX(), result.sourceFrame.midY()}, active, displays);
    if (!content) {
        Rect display = displays.displayBounds(result.captureDisplay);
        // Only the part on the capture display counts, so the rest of a window that spans displays
        // is not recorded.
        Rect visible = result.sourceFrame.intersection(display);
        if (tooSmall(visible)) throw HelperError::sourceNotFound("window " + std::to_string(id) + " is off screen");
        // The size still comes from the whole window; only its visible part is grabbed.
        result.crop = relativeTo(visible, display);
        result.warnings.push_back(kWindowAreaWarning);
    }
    return result;
}

SourceResolution resolveDisplayOrArea(const SourceConfig& source, const std::optional<ShareableContent>& content,
                                      const std::vector<int32_t>& excludedPids,
                                      const std::vector<uint32_t>& active, DisplayServer& displays) {
    // A missing id becomes 0 only for the error message; it throws either way, as does an id not
    // among the active displays.
    uint32_t id = source.displayId.value_or(0);
    if (!source.displayId || std::find(active.begin(), active.end(), id) == active.end())
        throw HelperError::sourceNotFound("display " + std::to_string(id));
    SourceResolution result;
    result.captureDisplay = id;
    Rect display = displays.displayBounds(id);
    result.sourceFrame = display;
    if (content) {
        // The stream path also needs the display to be offered by the content, not only active.
        bool offered = std::any_of(content->displays.begin(), content->displays.end(),
                                   [id](const ContentDisplay& d) { return d.displayID == id; });
        if (!offered) throw HelperError::sourceNotFound("display " + std::to_string(id));
        ContentFilter filter;
        filter.kind = ContentFilter::Kind::display;
        filter.displayID = id;
        // Only excluded processes that the content lists as applications go into the filter; other
        // ids are dropped.
        for (const auto& app : content->applications)
            if (std::find(excludedPids.begin(), excludedPids.end(), app.processID) != excludedPids.end())
                filter.excludedProcessIDs.push_back(app.processID);
        result.filter = filter;
    }
    // The desktop's own name for it where it has one (Wayland's "Meta-0"), as list-sources shows it.
    result.sourceName = displays.displayName(id).value_or(displays.displayIsBuiltin(id) ? "Built-in display" : "Display");
    // An area without a rect records the whole display, just as a display source does.
    if (source.kind == "area" && source.rect) {
        // The rect is clipped to the display first, so an area that hangs over an edge keeps only
        // its on-display part.
        Rect part = source.rect->cg().intersection(display);
        if (tooSmall(part)) throw HelperError::sourceNotFound("area outside display");
        result.sourceFrame = part;
        result.crop = relativeTo(part, display);
    }
    return result;
}

}  // namespace

SourceResolution resolveSource(const SourceConfig& source, const std::optional<ShareableContent>& content,
                               const std::vector<int32_t>& excludedPids, const std::vector<uint32_t>& activeDisplays,
                               DisplayServer& displays) {
    if (source.kind == "window") return resolveWindow(source, content, activeDisplays, displays);
    if (source.kind == "display" || source.kind == "area")
        return resolveDisplayOrArea(source, content, excludedPids, activeDisplays, displays);
    // Any other kind is a usage error rather than a missing source.
    throw HelperError::usage("unknown source kind " + source.kind);
}

}  // namespace quill
