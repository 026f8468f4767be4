#include "support/WaylandTestDesktop.h"

#include <chrono>

namespace quill::test {
namespace {

// The first start may build the portal backend (about 10 s, more on a cold
// package cache); later ones take about 3 s.
constexpr auto kReadyTimeout = std::chrono::seconds(180);

std::vector<std::string> scriptArguments(const WaylandDesktopOptions& options) {
    std::vector<std::string> argv = {std::string(QUILL_SOURCE_DIR) + "/scripts/wayland-desktop", "--size",
                                     options.size, "--max-fps", std::to_string(options.maxFps),
                                     "--bg", options.background};
    if (options.secondOutput) argv.insert(argv.end(), {"--second-output=" + *options.secondOutput});
    if (options.chooserCommand.empty()) argv.insert(argv.end(), {"--output", options.castOutput});
    else argv.insert(argv.end(), {"--chooser-cmd", options.chooserCommand});
    if (!options.persist.empty()) argv.insert(argv.end(), {"--persist", options.persist});
    if (!options.mover) argv.push_back("--no-mover");
    if (!options.sound) argv.push_back("--no-sound");
    if (!options.portal) argv.push_back("--no-portal");
    return argv;
}

}  // namespace

std::vector<std::string> waylandDesktopTools() {
    return {"sway", "swaymsg", "foot", "unshare", "dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse",
            "pactl", "pw-cli", "/usr/libexec/xdg-desktop-portal", "ffprobe", "ffmpeg"};
}

WaylandTestDesktop::WaylandTestDesktop(WaylandDesktopOptions options)
    : served_("Wayland", scriptArguments(options),
              {"WAYLAND_DISPLAY", "SWAYSOCK", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS",
               "XDG_RUNTIME_DIR", "HOME", "PULSE_SERVER"},
              "QUILL_WL_DIR", kReadyTimeout) {}

}  // namespace quill::test
