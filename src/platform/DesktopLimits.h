#pragma once

namespace quill {

// What the desktop session lets a recorder do with windows. An X11 session
// allows all of it; a Wayland session keeps other clients' windows to itself.
// (What input can be read depends on more than the session: InputEventSource
// answers that itself.)
struct DesktopLimits {
    // A window of ours (the camera bubble) can be shown and kept out of the picture.
    bool showsBubble = true;
    // Windows of other processes can be left out of a display recording.
    bool excludesWindows = true;
};

}  // namespace quill
