#pragma once
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/ServedDesktop.h"

namespace quill::test {

// What a private KDE test desktop runs (scripts/kde-desktop).
struct KdeDesktopOptions {
    std::string size = "1280x720";  // KWin's virtual output Virtual-0
    // The permission store starts with tests/fixtures/kde/screencast: the
    // restore token kdeRememberedToken() then shares Virtual-0 without a dialog.
    bool remembered = false;
    bool sound = true;  // pipewire-pulse, test sink, microphone and camera
};

// A private headless KDE Plasma desktop for end-to-end tests: a session bus
// with accessibility on, PipeWire, WirePlumber, pipewire-pulse, KWin 5.27 on
// a virtual output, and xdg-desktop-portal with its KDE backend, whose Start
// shows the "Screen Sharing" chooser (answered by tests/tools/kde-consent).
// KWin draws with QPainter here, and then its screen cast never sends a
// frame. Started by scripts/kde-desktop in its serving mode and ended by the
// script's process id (ServedDesktop).
class KdeTestDesktop : public ServedDesktop {
public:
    explicit KdeTestDesktop(KdeDesktopOptions options = {});

    pid_t kwinPid() const { return reportedPid("QUILL_KDE_KWIN_PID"); }
    pid_t portalBackendPid() const { return reportedPid("QUILL_KDE_BACKEND_PID"); }
    pid_t portalPid() const { return reportedPid("QUILL_KDE_PORTAL_PID"); }
    pid_t pipewirePid() const { return reportedPid("QUILL_KDE_PIPEWIRE_PID"); }
};

// The person at the chooser: tests/tools/kde-consent with `args` (its action
// and flags) and the pointer tool it clicks with.
std::vector<std::string> kdeConsent(const std::vector<std::string>& args);
// The restore token that tests/fixtures/kde/screencast remembers.
std::string kdeRememberedToken();

// The programs a KDE test desktop starts or its tests use.
std::vector<std::string> kdeDesktopTools();

}  // namespace quill::test
