#include "support/WaylandTestDesktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The first start may build the portal backend (about 10 s, more on a cold
// package cache); later ones take about 3 s.
constexpr auto kReadyTimeout = std::chrono::seconds(180);
constexpr auto kStopTimeout = std::chrono::seconds(15);

std::string scriptPath() { return std::string(QUILL_SOURCE_DIR) + "/scripts/wayland-desktop"; }

std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string lastLines(const std::string& text, size_t count) {
    size_t at = text.size();
    for (size_t n = 0; n <= count && at > 0; ++n) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) return text;
    }
    return text.substr(at + 1);
}

bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::vector<std::string> waylandDesktopTools() {
    return {"sway", "swaymsg", "foot", "unshare", "dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse",
            "pactl", "pw-cli", "/usr/libexec/xdg-desktop-portal", "ffprobe", "ffmpeg"};
}

WaylandTestDesktop::WaylandTestDesktop(WaylandDesktopOptions options) {
    char pattern[] = "/tmp/quill-wltest.XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a scratch directory");
    scratch_ = pattern;
    const std::string ready = scratch_ + "/ready", log = scratch_ + "/desktop.log";

    std::vector<std::string> argv = {scriptPath(), "--size", options.size, "--max-fps", std::to_string(options.maxFps),
                                     "--bg", options.background};
    if (options.secondOutput) argv.insert(argv.end(), {"--second-output=" + *options.secondOutput});
    if (options.chooserCommand.empty()) argv.insert(argv.end(), {"--output", options.castOutput});
    else argv.insert(argv.end(), {"--chooser-cmd", options.chooserCommand});
    if (!options.persist.empty()) argv.insert(argv.end(), {"--persist", options.persist});
    if (!options.mover) argv.push_back("--no-mover");
    if (!options.sound) argv.push_back("--no-sound");
    if (!options.portal) argv.push_back("--no-portal");
    argv.insert(argv.end(), {"--serve", ready});

    Environment env = baseEnvironment();
    if (const char* keep = std::getenv("QUILL_KEEP_DESKTOP")) env["QUILL_KEEP_DESKTOP"] = keep;
    pid_t parent = ::getpid();
    script_ = ::fork();
    if (script_ < 0) throw std::runtime_error("cannot start " + scriptPath());
    if (script_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<std::string> envText;
        for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }

    auto deadline = Clock::now() + kReadyTimeout;
    while (!fs::exists(ready)) {
        if (exited(script_) || Clock::now() > deadline) {
            bool timedOut = !exited(script_);
            shutdown();
            std::string text = lastLines(readText(log), 30);
            fs::remove_all(scratch_);
            throw std::runtime_error(std::string("the Wayland test desktop ") +
                                     (timedOut ? "was not ready in time" : "did not start") + ":\n" + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream file(ready);
    for (std::string line; std::getline(file, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) reported_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    directory_ = reported_["QUILL_WL_DIR"];
    environment_ = env;
    for (const char* key : {"WAYLAND_DISPLAY", "SWAYSOCK", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                            "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME", "PULSE_SERVER"})
        if (reported_.count(key)) environment_[key] = reported_[key];
    environment_.erase("DISPLAY");
    fs::create_directories(directory_ + "/files");
}

WaylandTestDesktop::~WaylandTestDesktop() {
    shutdown();
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
}

void WaylandTestDesktop::shutdown() {
    if (script_ <= 0) return;
    ::kill(script_, SIGTERM);
    auto deadline = Clock::now() + kStopTimeout;
    while (!exited(script_)) {
        if (Clock::now() > deadline) {
            ::kill(script_, SIGKILL);
            ::waitpid(script_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    script_ = -1;
}

ProcessResult WaylandTestDesktop::run(const std::vector<std::string>& argv, const std::string& input,
                                      double timeoutSeconds) const {
    return runProcess(argv, environment_, input, timeoutSeconds);
}

std::string WaylandTestDesktop::tempPath(const std::string& name) const { return directory_ + "/files/" + name; }

pid_t WaylandTestDesktop::pidOf(const std::string& key) const {
    auto it = reported_.find(key);
    return it == reported_.end() ? -1 : pid_t(std::atoi(it->second.c_str()));
}

}  // namespace quill::test
