#pragma once
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/ServedDesktop.h"
#include "support/TestDesktop.h"

namespace quill::test {

// What a private GNOME test desktop runs (scripts/gnome-desktop).
struct GnomeDesktopOptions {
    std::string size = "1280x720";  // the virtual monitor Meta-0
    // The permission store starts with tests/fixtures/gnome/screencast: the
    // restore token rememberedToken() then shares Meta-0 without a dialog.
    bool remembered = false;
    bool sound = true;  // pipewire-pulse, test sink, microphone and camera
};

// A private headless GNOME Shell desktop for end-to-end tests: its own
// system and session buses, PipeWire, WirePlumber, pipewire-pulse, GNOME
// Shell with one virtual monitor, and xdg-desktop-portal with its GNOME
// backend, whose Start shows the "Screen Share" dialog (answered by
// tests/tools/gnome-consent). The constructor starts scripts/gnome-desktop in
// its serving mode and waits until it reports the desktop ready (throws
// std::runtime_error with its log when it does not); the destructor ends the
// programs the test spawned and then the script, by process id, which ends
// every process of the desktop. The script gets SIGTERM when the thread that
// started it dies.
class GnomeTestDesktop {
public:
    explicit GnomeTestDesktop(GnomeDesktopOptions options = {});
    ~GnomeTestDesktop();
    GnomeTestDesktop(const GnomeTestDesktop&) = delete;
    GnomeTestDesktop& operator=(const GnomeTestDesktop&) = delete;

    // WAYLAND_DISPLAY, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, the two bus
    // addresses, XDG_RUNTIME_DIR, HOME, PULSE_SERVER, GTK_A11Y and the base
    // environment.
    Environment environment() const { return served_.environment(); }
    ProcessResult run(const std::vector<std::string>& argv, const std::string& input = "",
                      double timeoutSeconds = 60) const {
        return served_.run(argv, input, timeoutSeconds);
    }
    // A path for the test's files inside the desktop's directory (not created).
    std::string tempPath(const std::string& name) const { return served_.tempPath(name); }

    // Starts a program in the background (standard input /dev/null, its
    // output in a log of the desktop's); it ends with the desktop unless
    // stopped earlier.
    pid_t spawn(const std::vector<std::string>& argv);
    // Ends a spawned program (SIGTERM, then SIGKILL) and reaps it.
    void stop(pid_t pid);
    // Opens tests/tools/gnome-window with `args` and waits until it is shown
    // (throws std::runtime_error when it is not in time).
    pid_t openWindow(const std::vector<std::string>& args, double timeoutSeconds = 15);

    // The desktop's own processes, for tests that look at them.
    pid_t shellPid() const { return served_.reportedPid("QUILL_GNOME_SHELL_PID"); }
    pid_t portalBackendPid() const { return served_.reportedPid("QUILL_GNOME_BACKEND_PID"); }
    pid_t pipewirePid() const { return served_.reportedPid("QUILL_GNOME_PIPEWIRE_PID"); }
    const std::string& directory() const { return served_.directory(); }

private:
    ServedDesktop served_;
    std::vector<pid_t> spawned_;
    int spawnCount_ = 0;
};

// A tool of the GNOME test desktop, tests/tools/<name>: gnome-consent (the
// person answering the dialog), gnome-screenshot (what GNOME shows, as PPM)
// and gnome-window (a GTK window).
std::string gnomeTool(const std::string& name);
// The restore token that tests/fixtures/gnome/screencast remembers.
std::string rememberedToken();

// The programs a GNOME test desktop starts or its tests use.
std::vector<std::string> gnomeDesktopTools();

}  // namespace quill::test
