#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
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
    // A token that lets the next recording skip the desktop's sharing dialog;
    // absent where the desktop hands out none.
    std::optional<std::string> restoreToken;
    // The window the person chose in the desktop's own dialog, when the
    // request asked for one and the desktop has such a dialog (Wayland). Its
    // frame is in points with its top-left corner at 0,0: the desktop does
    // not say where the window is.
    std::optional<ContentWindow> chosenWindow;
};

class StopEvent;

// Why an answer takes longer than the content time-out.
enum class ContentWait {
    choice,         // the desktop shows its screen-sharing dialog: a person chooses
    portalRestart,  // the desktop's portal backend is starting again
};

// What the session knows before it asks: the permission the host kept from an
// earlier recording, if any; how it hears of, and ends, a long wait; and
// whether a window is to be chosen.
struct ContentRequest {
    std::optional<std::string> restoreToken;
    // Told, on any thread, when the answer will take longer than the content
    // time-out: why, and how many seconds more it may take at most.
    std::function<void(ContentWait, double seconds)> waitingLonger;
    // Raised to end a wait for the person's choice: the dialog is closed and
    // the query answers HelperError::screenSharingDeclined.
    std::shared_ptr<const StopEvent> endChoice;
    // The host asked for a window without naming one: a desktop that lets
    // the person choose one in its own dialog shares that window.
    bool chooseWindow = false;
    // The recording's frame rate, for a desktop that opens the stream while it
    // answers (a chosen window's); none: not known.
    int framesPerSecond = 0;
};

// The error a provider answers with when the desktop offers no stream now but
// can still be recorded through its fallback capture path: the session takes
// that path as it does after a time-out. The text says why, for people.
class NoStreamOffered : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shareable-content query (desktop windows included, on-screen windows
// only). The completion runs at most once, on any thread, with content or an
// error (NoStreamOffered: take the fallback path); it may never run.
class ContentProvider {
public:
    using Completion = std::function<void(std::optional<ShareableContent>, std::exception_ptr)>;
    virtual ~ContentProvider() = default;
    virtual void getShareableContent(Completion completion) = 0;
    // The same query with what the session knows; desktops that need nothing
    // of it answer the plain query.
    virtual void getShareableContent(const ContentRequest& request, Completion completion) {
        (void)request;
        getShareableContent(std::move(completion));
    }
};

}  // namespace quill
