#pragma once

namespace quill {

// What the desktop session lets a recorder do. An X11 session allows all of
// it; a Wayland session keeps other clients' windows and input to itself.
struct DesktopLimits {
    // A window of ours (the camera bubble) can be shown and kept out of the picture.
    bool showsBubble = true;
    // Windows of other processes can be left out of a display recording.
    bool excludesWindows = true;
    // The global pointer position and input events can be read.
    bool recordsInput = true;
};

}  // namespace quill
