/*
 * Builds the command lines and fixed paths a KDE test desktop needs. The constructor turns the
 * options into arguments for the kde-desktop script and passes them to ServedDesktop, along with a
 * list of environment variable names, QUILL_KDE_DIR and the ready time-out. The free functions
 * assemble the consent tool's command line, read the remembered restore token and list the
 * programs the desktop uses.
 */
#include "support/KdeTestDesktop.h"

#include <fstream>
#include <sstream>

namespace quill::test {
namespace {

// A start takes 2-3 s on an idle machine, over 15 s with every core busy.
constexpr auto kReadyTimeout = std::chrono::seconds(90);

// Paths are joined onto the source directory given by a build-time macro, so they do not depend on
// the test's working directory.
std::string source(const std::string& path) { return std::string(QUILL_SOURCE_DIR) + "/" + path; }

// Options {size "1280x720", remembered true, sound false} give: script, --size, 1280x720,
// --remembered, --no-sound. The defaults give only the first three.
std::vector<std::string> scriptArgs(const KdeDesktopOptions& options) {
    std::vector<std::string> argv = {source("scripts/kde-desktop"), "--size", options.size};
    if (options.remembered) argv.push_back("--remembered");
    if (!options.sound) argv.push_back("--no-sound");
    return argv;
}

}  // namespace

KdeTestDesktop::KdeTestDesktop(KdeDesktopOptions options)
    : ServedDesktop("kde", scriptArgs(options),
                    {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS",
                     "XDG_RUNTIME_DIR", "HOME", "PULSE_SERVER"},
                    "QUILL_KDE_DIR", kReadyTimeout) {}

std::vector<std::string> kdeConsent(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {source("tests/tools/kde-consent")};
    argv.insert(argv.end(), args.begin(), args.end());
    // The fake-input tool goes after the caller's arguments, so every consent run gets it whatever
    // action is asked for.
    argv.insert(argv.end(), {"--fake-input", QUILL_KWIN_FAKE_INPUT});
    return argv;
}

// Reads only the first whitespace-delimited word of the fixture file.
std::string kdeRememberedToken() {
    std::ifstream file(source("tests/fixtures/kde/token"));
    std::string token;
    file >> token;
    return token;
}

std::vector<std::string> kdeDesktopTools() {
    return {"/usr/bin/kwin_wayland", "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde",
            "/usr/libexec/xdg-desktop-portal", "dbus-daemon", "gdbus", "pipewire", "wireplumber", "pw-cli",
            "weston-simple-shm", "/usr/bin/python3", QUILL_KWIN_FAKE_INPUT};
}

}  // namespace quill::test
