#pragma once
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/ServedDesktop.h"
#include "support/TestDesktop.h"

namespace quill::test {

// What a private Wayland test desktop runs (scripts/wayland-desktop).
struct WaylandDesktopOptions {
    std::string size = "1280x720";            // HEADLESS-1
    std::optional<std::string> secondOutput;  // HEADLESS-2, right of HEADLESS-1
    std::string castOutput = "HEADLESS-1";    // the output the portal casts without asking
    std::string chooserCommand;               // instead: a command that chooses (exit 1 cancels)
    std::string persist;                      // the backend's XDPW_PERSIST_MODE, e.g. "permanent"
    int maxFps = 30;
    std::string background = "#336699";
    bool mover = true;                        // a terminal printing in the top-left corner
    bool sound = true;                        // pipewire-pulse, test sink, microphone and camera
    bool portal = true;                       // false: no screen-cast portal on the bus at all
};

// A private headless Wayland desktop for end-to-end tests: sway, PipeWire,
// WirePlumber, pipewire-pulse and the screen-cast portal (see
// scripts/wayland-desktop). The constructor starts the script in its serving
// mode and waits until it reports the desktop ready (throws
// std::runtime_error with its log when it does not); the destructor ends the
// script by its process id, which ends every process of the desktop by theirs.
// The script gets SIGTERM when the thread that started it dies.
class WaylandTestDesktop {
public:
    explicit WaylandTestDesktop(WaylandDesktopOptions options = {});

    // WAYLAND_DISPLAY, XDG_SESSION_TYPE, DBUS_SESSION_BUS_ADDRESS,
    // XDG_RUNTIME_DIR, HOME, PULSE_SERVER, SWAYSOCK and the base environment.
    Environment environment() const { return served_.environment(); }
    ProcessResult run(const std::vector<std::string>& argv, const std::string& input = "",
                      double timeoutSeconds = 60) const {
        return served_.run(argv, input, timeoutSeconds);
    }
    // A path for the test's files inside the desktop's directory (not created).
    std::string tempPath(const std::string& name) const { return served_.tempPath(name); }
    // The desktop's own processes, for tests that break them on purpose.
    pid_t swayPid() const { return served_.reportedPid("QUILL_WL_SWAY_PID"); }
    pid_t portalBackendPid() const { return served_.reportedPid("QUILL_WL_XDPW_PID"); }
    pid_t pipewirePid() const { return served_.reportedPid("QUILL_WL_PIPEWIRE_PID"); }
    const std::string& directory() const { return served_.directory(); }

private:
    ServedDesktop served_;
};

// The programs a Wayland test desktop starts or uses.
std::vector<std::string> waylandDesktopTools();

}  // namespace quill::test
