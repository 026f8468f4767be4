/*
 * Runs the processes of a private GNOME test desktop. The constructor hands ServedDesktop the
 * gnome-desktop script command, the variables to take from it, the directory variable and a ready
 * timeout. spawn forks programs into that desktop's environment, each logging to its own numbered
 * file, and records their ids. stop and the destructor end them with SIGTERM, then SIGKILL.
 * openWindow spawns the window tool and polls its log until it reports "shown".
 */
#include "support/GnomeTestDesktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A warm start takes 2-3 s on an idle machine, a cold one (first run after
// boot) about 7 s; on a machine with every core busy several times over,
// GNOME Shell alone has taken over a minute.
constexpr auto kReadyTimeout = std::chrono::seconds(180);

// --size is always passed; --remembered and --no-sound are added only when the options ask for
// them.
std::vector<std::string> scriptArguments(const GnomeDesktopOptions& options) {
    std::vector<std::string> argv = {std::string(QUILL_SOURCE_DIR) + "/scripts/gnome-desktop", "--size", options.size};
    if (options.remembered) argv.push_back("--remembered");
    if (!options.sound) argv.push_back("--no-sound");
    return argv;
}

std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Walks back count+1 newlines, so a trailing newline does not count as a line. For "a\nb\nc\n" and
// count 2, the cuts fall at 5, 3 and 1, giving "b\nc\n". With too few newlines it returns the
// whole text.
std::string lastLines(const std::string& text, size_t count) {
    size_t at = text.size();
    for (size_t n = 0; n <= count && at > 0; ++n) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) return text;
    }
    return text.substr(at + 1);
}

// With WNOHANG, waitpid returns 0 while the child still runs and returns its pid once it has
// exited and been reaped.
bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// SIGTERM, then SIGKILL after `limit`; reaps it.
void endProcess(pid_t pid, std::chrono::steady_clock::duration limit) {
    ::kill(pid, SIGTERM);
    auto deadline = Clock::now() + limit;
    // Polls every 20 ms until the child is reaped. Past the deadline it kills the child and waits
    // for it, blocking.
    while (!exited(pid)) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Forks and execs argv with exactly `env`, standard input /dev/null and both
// outputs into `log`; the child gets SIGTERM when this thread dies.
pid_t startChild(const std::vector<std::string>& argv, const Environment& env, const std::string& log) {
    // The argument and environment arrays are built before fork, so the child only opens files,
    // duplicates descriptors and execs. The pointers stay valid because args and envText outlive
    // execve.
    std::vector<std::string> envText;
    for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
    std::vector<std::string> args = argv;
    std::vector<char*> argp, envp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start " + argv.front());
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        // O_CLOEXEC keeps these two descriptors from leaking into the program. The dup2 copies on
        // 0, 1 and 2 lose that flag and stay open.
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

std::string gnomeTool(const std::string& name) { return std::string(QUILL_SOURCE_DIR) + "/tests/tools/" + name; }

std::string rememberedToken() {
    std::string token = readText(std::string(QUILL_SOURCE_DIR) + "/tests/fixtures/gnome/token");
    while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) token.pop_back();
    return token;
}

std::vector<std::string> gnomeDesktopTools() {
    return {"gnome-shell", "dbus-daemon", "gdbus", "gsettings", "pipewire", "wireplumber", "pipewire-pulse", "pactl",
            "pw-cli", "/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome",
            "/usr/bin/python3", "gst-launch-1.0", "ffprobe", "ffmpeg"};
}

GnomeTestDesktop::GnomeTestDesktop(GnomeDesktopOptions options)
    : served_("GNOME", scriptArguments(options),
              {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
               "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME", "PULSE_SERVER",
               "GDK_BACKEND", "GTK_A11Y"},
              "QUILL_GNOME_DIR", kReadyTimeout) {}

GnomeTestDesktop::~GnomeTestDesktop() {
    // The programs the test spawned end before the desktop (served_) does.
    for (pid_t pid : spawned_) endProcess(pid, std::chrono::seconds(3));
}

pid_t GnomeTestDesktop::spawn(const std::vector<std::string>& argv) {
    // Logs are numbered from 1. openWindow rebuilds the same name from spawnCount_ right after
    // spawn returns.
    pid_t pid = startChild(argv, served_.environment(), tempPath("spawned-" + std::to_string(++spawnCount_) + ".log"));
    spawned_.push_back(pid);
    return pid;
}

void GnomeTestDesktop::stop(pid_t pid) {
    auto it = std::find(spawned_.begin(), spawned_.end(), pid);
    // A pid that is not recorded is ignored, so a second stop of the same pid does nothing.
    if (it == spawned_.end()) return;
    spawned_.erase(it);
    endProcess(pid, std::chrono::seconds(3));
}

pid_t GnomeTestDesktop::openWindow(const std::vector<std::string>& args, double timeoutSeconds) {
    std::vector<std::string> argv = {gnomeTool("gnome-window")};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = spawn(argv);
    // The log that spawn just gave this window, since spawnCount_ has not changed since.
    const std::string log = tempPath("spawned-" + std::to_string(spawnCount_) + ".log");
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    while (readText(log).find("shown") == std::string::npos) {
        // Gives up at the deadline, or when signal 0 can no longer reach the pid. The error then
        // carries the last 20 lines of the window's log.
        if (Clock::now() > deadline || ::kill(pid, 0) != 0)
            throw std::runtime_error("the GNOME test window was not shown:\n" + lastLines(readText(log), 20));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pid;
}

}  // namespace quill::test
