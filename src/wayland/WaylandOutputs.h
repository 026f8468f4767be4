#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// One Wayland output as wl_output and xdg-output describe it.
struct WaylandOutput {
    std::string name;          // "HEADLESS-1"
    std::string description;
    int x = 0, y = 0;          // logical position in the global space
    int width = 0, height = 0; // logical size
    int pixelWidth = 0, pixelHeight = 0;  // the current mode, in the output's own orientation
    int scale = 1;             // wl_output's integer scale
};

// The outputs of the compositor named by WAYLAND_DISPLAY, in the order the
// compositor announced them; absent when it cannot be reached. Connects,
// reads and disconnects: every call sees the outputs as they are now.
std::optional<std::vector<WaylandOutput>> readWaylandOutputs();

}  // namespace quill
