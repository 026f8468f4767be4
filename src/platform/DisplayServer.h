#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Geometry.h"

namespace quill {

// A display's current mode: its width in points and in pixels.
struct DisplayMode {
    double pointWidth = 0;
    double pixelWidth = 0;
};

// One entry of the on-screen window list, as the window server describes it.
// Every member may be missing; the listing's filters decide what a missing
// member means.
struct WindowDescription {
    std::optional<int64_t> layer;        // 0: an ordinary application window
    std::optional<int64_t> number;       // the window id
    std::optional<int64_t> ownerPid;
    std::optional<Rect> bounds;          // global display space, points
    std::optional<double> alpha;         // 0..1
    std::optional<std::string> ownerName;
    std::optional<std::string> name;     // the title
};

// A running application as the desktop knows it.
struct RunningApplication {
    static constexpr int regular = 0, accessory = 1, prohibited = 2;
    int activationPolicy = regular;
    std::optional<std::string> bundleIdentifier;
};

// Displays, windows and applications of the desktop session.
class DisplayServer {
public:
    virtual ~DisplayServer() = default;
    // Whether the screen may be captured; never prompts.
    virtual bool preflightScreenCapture() = 0;
    // The active displays in the server's order; absent when the query failed.
    virtual std::optional<std::vector<uint32_t>> activeDisplayList() = 0;
    virtual uint32_t mainDisplay() = 0;
    virtual Rect displayBounds(uint32_t displayID) = 0;
    virtual bool displayIsBuiltin(uint32_t displayID) = 0;
    virtual std::optional<DisplayMode> displayMode(uint32_t displayID) = 0;
    // The name the desktop itself gives the display ("DP-2"), where the
    // listing should show it instead of the generic one.
    virtual std::optional<std::string> displayName(uint32_t displayID) {
        (void)displayID;
        return std::nullopt;
    }
    // On-screen windows without desktop elements, front to back; absent when
    // no list is available.
    virtual std::optional<std::vector<WindowDescription>> onScreenWindows() = 0;
    // Exactly the given window, absent when there is no such window.
    virtual std::optional<WindowDescription> describeWindow(uint32_t windowID) = 0;
    virtual std::optional<RunningApplication> runningApplication(int32_t pid) = 0;
    // Why the connection to the display server broke during this run (the
    // server ended or shut it), absent while every connection holds.
    virtual std::optional<std::string> connectionLost() = 0;
};

}  // namespace quill
