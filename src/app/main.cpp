/*
 * Entry point: copies the arguments after the program name, chooses the Wayland or the other Linux
 * platform from the session's environment, and hands both to the command-line runner.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/DisplayBackend.h"
#include "app/LinuxPlatform.h"
#include "app/WaylandPlatform.h"

namespace {

// An unset variable becomes an empty view rather than null.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace

// The composition root: the desktop session picks the display backend.
int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto backend = quill::displayBackendForSession(environment("WAYLAND_DISPLAY"), environment("XDG_SESSION_TYPE"));
    // The platform getter is passed, not a built platform; this line decides only which backend is
    // used.
    quill::runCommandLine(arguments, backend == quill::DisplayBackend::wayland ? quill::waylandPlatform
                                                                                : quill::linuxPlatform);
}
