// quill-testdesktop: runs a command inside a private test desktop and ends the
// desktop afterwards. scripts/with-desktop and the benchmarks run it; the
// desktop itself is quill::test::TestDesktop, the one the end-to-end tests use.
//
//   quill-testdesktop [--size WxH] [--two-monitors] [--no-composite] [--no-wm] [--no-sound] [--] command [args...]
//
// The command runs with the caller's environment, its standard streams and
// DISPLAY, XDG_RUNTIME_DIR, HOME and DBUS_SESSION_BUS_ADDRESS pointing at the
// desktop (variables that would lead it to another display or sound server
// are removed), and QUILL_XVFB_PID set to the X server's process id for
// benchmarks that count its CPU time. The exit status is the command's (128 +
// the signal when it was killed by one). SIGINT, SIGTERM and SIGHUP are passed
// on to the command; the desktop ends afterwards either way. Status 64: misuse,
// 69: a desktop tool is not installed, 70: the desktop did not come up.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/TestDesktop.h"

extern char** environ;

namespace {

using quill::test::DesktopOptions;
using quill::test::TestDesktop;

constexpr int kUsage = 64;
constexpr int kMissingTool = 69;
constexpr int kDesktopFailed = 70;

// The command's process id once it runs, and the signal that asked us to end.
volatile sig_atomic_t commandPid = 0;
volatile sig_atomic_t endSignal = 0;

void passOn(int signal) {
    endSignal = signal;
    if (commandPid > 0) ::kill(static_cast<pid_t>(commandPid), signal);
}

int usage(const std::string& problem = "") {
    if (!problem.empty()) std::cerr << "quill-testdesktop: " << problem << "\n";
    std::cerr << "usage: quill-testdesktop [--size WxH] [--two-monitors] [--no-composite] [--no-wm] [--no-sound] "
                 "[--] command [args...]\n";
    return kUsage;
}

struct Invocation {
    DesktopOptions options;
    std::vector<std::string> command;
};

// The options and the command, or nothing after a usage message.
std::optional<Invocation> parse(int argc, char** argv) {
    Invocation invocation;
    bool sizeGiven = false;
    int at = 1;
    for (; at < argc; ++at) {
        std::string arg = argv[at];
        if (arg == "--") {
            ++at;
            break;
        }
        if (arg == "--size" && at + 1 < argc) {
            std::smatch match;
            std::string size = argv[++at];
            static const std::regex pattern("([0-9]{1,5})x([0-9]{1,5})");
            if (!std::regex_match(size, match, pattern)) return std::nullopt;
            invocation.options.width = std::stoi(match[1]);
            invocation.options.height = std::stoi(match[2]);
            sizeGiven = true;
        } else if (arg == "--two-monitors") {
            invocation.options.twoMonitors = true;
        } else if (arg == "--no-composite") {
            invocation.options.composite = false;
        } else if (arg == "--no-wm") {
            invocation.options.windowManager = false;
        } else if (arg == "--no-sound") {
            invocation.options.sound = false;
        } else if (!arg.empty() && arg[0] == '-') {
            return std::nullopt;
        } else {
            break;
        }
    }
    for (; at < argc; ++at) invocation.command.emplace_back(argv[at]);
    if (invocation.command.empty()) return std::nullopt;
    // Two monitors side by side need a screen twice as wide as one.
    if (invocation.options.twoMonitors && !sizeGiven) invocation.options.width = 3840;
    return invocation;
}

// The caller's environment, without what would lead a program elsewhere, and
// with the desktop's variables.
std::vector<std::string> commandEnvironment(const TestDesktop& desktop) {
    const std::vector<std::string> dropped = {"WAYLAND_DISPLAY", "XAUTHORITY",      "PULSE_SERVER",
                                              "PULSE_SINK",      "PULSE_SOURCE",    "PIPEWIRE_REMOTE",
                                              "PIPEWIRE_RUNTIME_DIR", "QUILL_XVFB_PID"};
    quill::test::Environment own = desktop.desktopVariables();
    own["QUILL_XVFB_PID"] = std::to_string(desktop.daemonPid("xvfb"));
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool drop = own.count(name) > 0;
        for (const auto& each : dropped) drop = drop || each == name;
        if (!drop) env.push_back(text);
    }
    for (const auto& [name, value] : own) env.push_back(name + "=" + value);
    return env;
}

// Runs the command to its end and returns its exit status.
int runCommand(const std::vector<std::string>& command, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const auto& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("quill-testdesktop: fork");
        return kDesktopFailed;
    }
    if (pid == 0) {
        // The desktop ignores SIGPIPE; the command gets the usual dispositions.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(signal, &standard, nullptr);
        ::execvpe(args[0], args.data(), envp.data());
        std::fprintf(stderr, "quill-testdesktop: cannot run %s: %s\n", args[0], std::strerror(errno));
        ::_exit(errno == ENOENT ? 127 : 126);
    }
    commandPid = pid;
    if (endSignal != 0) ::kill(pid, endSignal);   // asked to end while it was starting
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    commandPid = 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    auto invocation = parse(argc, argv);
    if (!invocation) return usage();

    auto missing = quill::test::missingTools(quill::test::desktopTools(invocation->options));
    if (!missing.empty()) {
        std::cerr << "quill-testdesktop: " << missing.front() << " is not installed (run scripts/setup)\n";
        return kMissingTool;
    }

    struct sigaction handler {};
    handler.sa_handler = passOn;
    sigemptyset(&handler.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &handler, nullptr);

    int status = 0;
    try {
        TestDesktop desktop(invocation->options);
        std::cerr << "quill-testdesktop: desktop " << desktop.display() << " ready (runtime dir "
                  << desktop.runtimeDir() << ")" << std::endl;
        if (endSignal == 0) status = runCommand(invocation->command, commandEnvironment(desktop));
    } catch (const std::exception& error) {
        std::cerr << "quill-testdesktop: " << error.what() << std::endl;
        status = kDesktopFailed;
    }
    if (endSignal != 0 && status == 0) status = 128 + endSignal;
    return status;
}
