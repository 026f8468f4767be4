/*
 * Starts and tears down a throwaway X desktop for tests (Xvfb, optionally openbox, and a D-Bus and
 * PipeWire sound stack with a test sink, microphone and camera) and runs programs on it. Every
 * child goes through spawnChild, which prepares everything before fork and gives the child a
 * parent-death signal. runProcess collects a finished program's output through in-memory files;
 * TestDesktop keeps long-running children in processes_ so shutdown can end them newest first;
 * QuillProcess talks to a running quill binary line by line. Daemons are waited for with
 * waitUntil, which fails with the tail of the daemon's log; start runs X first because the later
 * daemons get its DISPLAY.
 */
#include "support/TestDesktop.h"

#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

// The test process's own variables; currentEnvironment copies them whole for a QuillProcess that
// has no desktop.
extern char** environ;

namespace quill::test {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// How long each daemon may take to become ready. They need well under a
// second on an idle machine; the margin is for a loaded 2-core CI runner.
constexpr double kDaemonStartSeconds = 15;
// Times Xvfb is started before the desktop gives up.
constexpr int kXStartAttempts = 3;
// How long a process may take to end after SIGTERM before it gets SIGKILL.
constexpr auto kStopGrace = std::chrono::seconds(3);
// Time-out of one readiness probe (pactl, pw-cli).
constexpr double kProbeSeconds = 5;

// The variables that pass from the test process into desktop programs.
const char* const kInheritedVariables[] = {
    "PATH", "LANG", "LC_ALL", "TMPDIR", "LD_LIBRARY_PATH",
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
};

// A file descriptor owned by one object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    // The descriptor held so far is closed before the other's is taken over.
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    // Hands the descriptor out without closing it and leaves this object empty.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// errno is saved first because building the message may change it.
[[noreturn]] void fail(const std::string& what) {
    int error = errno;
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// Moves a new descriptor above 2 so that it can never collide with the
// standard descriptors of a child (the test may run with stdin closed).
UniqueFd aboveStandard(int fd) {
    // A failed creator's -1 arrives here, so callers need no check of their own.
    if (fd < 0) fail("cannot create a descriptor");
    UniqueFd owned(fd);
    if (fd > 2) return owned;
    // F_DUPFD_CLOEXEC gives the lowest free descriptor from 3 up; the low original is closed when
    // owned goes out of scope.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) fail("fcntl");
    return UniqueFd(moved);
}

struct Pipe {
    UniqueFd read, write;
};

Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    // Braced initialisation runs left to right, so when moving one end throws, the other end is
    // still owned and gets closed.
    return {aboveStandard(readEnd.release()), aboveStandard(writeEnd.release())};
}

// The in-memory file needs no path and disappears with its last descriptor.
UniqueFd memoryFile(const char* name) { return aboveStandard(::memfd_create(name, MFD_CLOEXEC)); }

UniqueFd openFile(const std::string& path, int flags) {
    return aboveStandard(::open(path.c_str(), flags | O_CLOEXEC, 0600));
}

// Adds O_NONBLOCK to whatever status flags the descriptor already has.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // Partial writes are resumed and EINTR retried; any other error, such as EPIPE from a
        // child that closed its end while SIGPIPE is ignored, drops the rest silently.
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return;   // the reader is gone
        }
        done += static_cast<size_t>(wrote);
    }
}

// The whole content of a regular file or in-memory file.
std::string readWhole(int fd) {
    std::string text;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        // pread at an explicit offset starting from 0 reads in 64 KiB chunks regardless of the
        // file position that the child's writes have moved.
        ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
    return text;
}

std::string readTextFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string lastLines(const std::string& text, size_t count) {
    size_t at = text.size();
    // A trailing newline is stepped over so it does not count as an empty last line; for
    // "a\nb\nc\n" and count 2 the scan back stops at the newline after "a" and returns "b\nc\n",
    // and shorter text comes back whole.
    if (at > 0 && text[at - 1] == '\n') --at;
    for (size_t lines = 0; at > 0; --at) {
        if (text[at - 1] == '\n' && ++lines == count) break;
    }
    return text.substr(at);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Clock::time_point deadlineAfter(double seconds) {
    // Fractional seconds become clock ticks, so a timeout such as 0.25 s keeps its fraction.
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Past deadlines give 0, a poll that does not wait; long waits are capped at 2^30 ms to fit
    // poll's int argument.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

Environment currentEnvironment() {
    Environment env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        // Splits at the first '=' so values keep any later '='; entries without '=' are skipped.
        if (equals != std::string::npos) env.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return env;
}

// The program a child runs: `name` itself when it holds a slash, else the
// first executable of that name on PATH.
std::optional<std::string> findProgram(const std::string& name, const std::string& path) {
    // A name holding a slash is used as given and only checked for execute permission.
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return name;
        return std::nullopt;
    }
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry stands for the current directory; a candidate must be a regular
        // executable file, so a directory of that name is passed over.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::string searchPath() {
    const char* path = std::getenv("PATH");
    // The search list used when the test process has no PATH.
    return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

// Descriptors a child gets: its standard ones and, optionally, descriptor 3.
struct ChildIo {
    // -1 leaves in, out or err as the child inherited it from the test process; an fd3 of -1 means
    // the child gets no descriptor 3.
    int in = -1;
    int out = -1;
    int err = -1;
    int fd3 = -1;
};

// Starts `argv` with exactly `env`. Everything the child needs is prepared
// before fork, so the child only makes system calls until exec. The child
// gets SIGTERM when the calling thread dies.
pid_t spawnChild(const std::vector<std::string>& argv, const Environment& env, const ChildIo& io) {
    // The program is looked up on the child's PATH, so env decides which program runs, and a
    // missing one throws here instead of ending as status 127.
    if (argv.empty()) throw std::invalid_argument("spawn: empty command line");
    auto pathEntry = env.find("PATH");
    auto program = findProgram(argv[0], pathEntry != env.end() ? pathEntry->second : searchPath());
    if (!program) throw std::runtime_error("spawn: " + argv[0] + " is not installed (not on PATH)");

    std::vector<char*> args;
    // The const_cast only meets execve's signature; the strings are not changed.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Read before fork so the child can tell whether the parent died before the death signal was
    // armed.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        // A blocked-signal mask survives exec, so the child clears it; SIGPIPE, which the test
        // process ignores, is set back to its default likewise.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &fallback, nullptr);   // the test process ignores it

        // Every source descriptor is above 2 (aboveStandard), so no dup2 here overwrites a source
        // that a later dup2 still needs.
        if (io.in >= 0) ::dup2(io.in, 0);
        if (io.out >= 0) ::dup2(io.out, 1);
        if (io.err >= 0) ::dup2(io.err, 2);
        // dup2 of a descriptor onto itself changes nothing and would leave close-on-exec set, so a
        // descriptor already at 3 has the flag cleared directly.
        if (io.fd3 >= 0) {
            if (io.fd3 == 3) ::fcntl(3, F_SETFD, 0);
            else ::dup2(io.fd3, 3);
        }
        ::close_range(io.fd3 >= 0 ? 4 : 3, ~0U, 0);
        ::execve(program->c_str(), args.data(), envp.data());
        // Only write and _exit follow a failed exec; status 127 marks it for the parent.
        const char message[] = "spawn: exec failed\n";
        [[maybe_unused]] auto ignored = ::write(2, message, sizeof message - 1);
        ::_exit(127);
    }
    return pid;
}

// Shell-style status: an exit code as is, death by a signal as 128 plus its number (SIGKILL gives
// 137), -1 for anything else.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The exit status of `pid` once it ended before `deadline`; nothing otherwise.
std::optional<int> waitForExit(pid_t pid, Clock::time_point deadline) {
    // Polls with a pause doubling from 0.5 ms to a 10 ms cap: 0.5, 1, 2, 4, 8, 10, 10 ms and so
    // on.
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return decodeStatus(status);
        // Any waitpid error other than EINTR is reported as status -1, so callers do not go on to
        // kill the pid.
        if (done < 0 && errno != EINTR) return -1;   // not our child any more
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

int killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    // A blocking wait, repeated across EINTR.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return decodeStatus(status);
}

// SIGTERM, a grace period, then SIGKILL; always reaps.
void endProcess(pid_t pid) {
    // When the process cannot be signalled because it is gone, one non-blocking wait still reaps
    // it if it is an ended child.
    if (::kill(pid, SIGTERM) != 0 && errno == ESRCH) {
        waitForExit(pid, Clock::now());
        return;
    }
    // The process gets kStopGrace to end after SIGTERM, then SIGKILL and a blocking reap.
    if (!waitForExit(pid, Clock::now() + kStopGrace)) killAndReap(pid);
}

void ignoreSigpipe() {
    static std::once_flag once;
    // Once per process: a write to a pipe whose reader has gone then fails with EPIPE instead of
    // killing the test.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

// The 32-bit items of a root window property (empty when it is not set).
// Xlib hands them over as longs; only the low 32 bits are the value.
std::optional<std::vector<unsigned long>> rootProperty(Display* display, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    // Asks for up to 65536 items of any type; data frees raw on every return path.
    int result = XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 65536,
                                    False, AnyPropertyType, &type, &format, &count, &after, &raw);
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    // nullopt when the request failed or the property is not set; a set property whose format is
    // not 32 yields an empty list.
    if (result != Success || type == None) return std::nullopt;
    std::vector<unsigned long> items;
    if (format == 32) {
        auto* values = reinterpret_cast<const long*>(data.get());
        // For format 32 Xlib stores each item in a long, so the mask drops the high bits that sign
        // extension may fill.
        for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<unsigned long>(values[i]) & 0xffffffffUL);
    }
    return items;
}

// A presence check only; the items are not examined.
bool rootHasProperty(Display* display, const char* name) { return rootProperty(display, name).has_value(); }

// True when the root window's window-list property holds `window`.
bool rootListHolds(Display* display, const char* name, unsigned long window) {
    auto items = rootProperty(display, name);
    return items && std::find(items->begin(), items->end(), window) != items->end();
}

int monitorCount(Display* display) {
    int count = 0;
    // Active monitors only; the list is freed by XRRFreeMonitors, and a failed call counts as zero
    // monitors.
    std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitors(
        XRRGetMonitors(display, DefaultRootWindow(display), True, &count), &XRRFreeMonitors);
    return monitors ? count : 0;
}

bool isSocket(const std::string& path) {
    struct stat info {};
    // stat follows symlinks; a socket file shows that a server has bound it, not that it already
    // accepts connections.
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------
// Processes

ProcessResult runProcess(const std::vector<std::string>& argv, const Environment& env, const std::string& input,
                         double timeoutSeconds) {
    // In-memory files for all three streams: nothing can fill up and block
    // the child, and a daemon it leaves behind cannot hold the run open.
    UniqueFd in = memoryFile("stdin"), out = memoryFile("stdout"), err = memoryFile("stderr");
    // The whole input is written before the child starts, then the offset rewound; the child
    // shares this file offset, so its stdin reads from the beginning.
    writeAll(in.get(), input);
    ::lseek(in.get(), 0, SEEK_SET);

    auto deadline = deadlineAfter(timeoutSeconds);
    pid_t pid = spawnChild(argv, env, {in.get(), out.get(), err.get(), -1});
    ProcessResult result;
    // On timeout the child is killed, so the status is that of SIGKILL, 137.
    if (auto status = waitForExit(pid, deadline)) {
        result.status = *status;
    } else {
        result.status = killAndReap(pid);
        result.timedOut = true;
    }
    // Read only after the child ended; a daemon it left holding the in-memory files cannot delay
    // this.
    result.out = readWhole(out.get());
    result.err = readWhole(err.get());
    if (result.timedOut) result.err += "[test] killed after " + std::to_string(timeoutSeconds) + " s\n";
    // Output goes to SchemaLog only when some argv item is exactly the quill binary's path.
    if (std::find(argv.begin(), argv.end(), quillBinary()) != argv.end()) SchemaLog(argv).output(result.out);
    return result;
}

std::vector<std::string> missingTools(const std::vector<std::string>& tools) {
    std::vector<std::string> missing;
    for (const auto& tool : tools) {
        // Looked up on the test process's PATH, not on a desktop's.
        if (!findProgram(tool, searchPath())) missing.push_back(tool);
    }
    return missing;
}

DesktopOptions silentDesktop(DesktopOptions options) {
    options.sound = false;
    options.camera = false;
    return options;
}

std::vector<std::string> windowArgs(unsigned colour, int x, int y, int width, int height) {
    char rgb[8];
    // Only the low 24 bits are printed, as six hex digits: 0x12ff8000 gives "ff8000"; rgb holds
    // the six digits and the terminating null.
    std::snprintf(rgb, sizeof rgb, "%06x", colour & 0xffffffU);
    return {"--color", rgb, "--pos", std::to_string(x) + "," + std::to_string(y), "--size",
            std::to_string(width) + "x" + std::to_string(height)};
}

std::vector<std::string> desktopTools(const DesktopOptions& options) {
    // Xvfb is always needed; the others follow the options that start acts on.
    std::vector<std::string> tools = {"Xvfb"};
    if (options.twoMonitors) tools.push_back("xrandr");
    if (options.windowManager) tools.push_back("openbox");
    if (options.sound) {
        for (const char* tool : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl", "pw-cli"})
            tools.push_back(tool);
    }
    return tools;
}

// Both paths are fixed when the tests are built, through the QUILL_BINARY and QUILL_TESTWINDOW
// macros.
std::string quillBinary() { return QUILL_BINARY; }
std::string testWindowBinary() { return QUILL_TESTWINDOW; }

// ---------------------------------------------------------------------------
// TestDesktop

TestDesktop::TestDesktop(DesktopOptions options) : options_(options) {
    if (!options_.sound) options_.camera = false;   // the camera node lives in PipeWire
    // Writes to a child's pipe must not kill the test process when the child has ended.
    ignoreSigpipe();
    try {
        start();
    } catch (...) {
        // A throwing constructor runs no destructor, so the processes started so far and the
        // runtime directory are cleaned up here before rethrowing.
        shutdown();
        throw;
    }
}

TestDesktop::~TestDesktop() { shutdown(); }

std::string TestDesktop::tempPath(const std::string& name) const { return runtimeDir_ + "/files/" + name; }

// Only the listed variables pass from the test process, so DISPLAY and the session variables come
// from the desktop or not at all; PATH falls back to searchPath's default list.
Environment baseEnvironment() {
    Environment env;
    for (const char* name : kInheritedVariables) {
        if (const char* value = std::getenv(name)) env[name] = value;
    }
    if (!env.count("PATH")) env["PATH"] = searchPath();
    return env;
}

Environment TestDesktop::desktopVariables() const {
    // Each program on the desktop gets the display found by startX and a home, runtime directory
    // and session bus under runtimeDir_.
    return {{"DISPLAY", display_},
            {"XDG_RUNTIME_DIR", runtimeDir_},
            {"HOME", runtimeDir_ + "/home"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtimeDir_ + "/bus"}};
}

Environment TestDesktop::environment() const {
    Environment env = baseEnvironment();
    // Desktop variables replace inherited ones of the same name.
    for (const auto& [key, value] : desktopVariables()) env[key] = value;
    return env;
}


ProcessResult TestDesktop::run(const std::vector<std::string>& argv, const std::string& input,
                               double timeoutSeconds) const {
    return runProcess(argv, environment(), input, timeoutSeconds);
}

pid_t TestDesktop::spawn(const std::vector<std::string>& argv) {
    // stdin is a pipe whose write end stays in processes_ until stop or shutdown, so the child
    // sees end of input only then.
    Pipe input = makePipe();
    std::string name = fs::path(argv.empty() ? "process" : argv[0]).filename().string();
    // Logs are named after the program's file name and the number of children tracked at this
    // moment, e.g. runtimeDir_/sleep-2.log.
    std::string logPath = runtimeDir_ + "/" + name + "-" + std::to_string(processes_.size()) + ".log";
    UniqueFd log = openFile(logPath, O_WRONLY | O_CREAT | O_TRUNC);
    pid_t pid = spawnChild(argv, environment(), {input.read.get(), log.get(), log.get(), -1});
    // The log and the pipe's read end are closed here as their owners go out of scope; the child
    // keeps its own copies.
    processes_.push_back({pid, input.write.release()});
    return pid;
}

void TestDesktop::stop(pid_t pid) {
    for (auto it = processes_.begin(); it != processes_.end(); ++it) {
        if (it->pid != pid) continue;
        Child child = *it;
        // A copy is taken before erase; closing the write end first gives the child end of input
        // before SIGTERM.
        processes_.erase(it);
        if (child.input >= 0) ::close(child.input);
        endProcess(child.pid);
        return;
    }
}

TestWindow TestDesktop::openWindow(const std::vector<std::string>& args, double timeoutSeconds) {
    std::vector<std::string> argv = {testWindowBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    Pipe input = makePipe();
    Pipe output = makePipe();
    std::string logPath = runtimeDir_ + "/testwindow-" + std::to_string(processes_.size()) + ".log";
    UniqueFd log = openFile(logPath, O_WRONLY | O_CREAT | O_TRUNC);
    // stdout is a pipe the test reads for the ready line; stderr goes to the log quoted on
    // failure.
    pid_t pid = spawnChild(argv, environment(), {input.read.get(), output.write.get(), log.get(), -1});
    processes_.push_back({pid, input.write.release()});
    // The parent's copy of the write end is closed so read returns 0 once the child exits, ending
    // the wait early instead of at the deadline.
    output.write.reset();

    // Its one line of output: "ready <window id>".
    std::string text;
    // One deadline covers both the ready line and the window manager's listing below.
    auto deadline = deadlineAfter(timeoutSeconds);
    while (text.find('\n') == std::string::npos) {
        pollfd fd{output.read.get(), POLLIN, 0};
        int ready = ::poll(&fd, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout (0) or a poll error ends the wait, and the text is then judged as it stands.
        if (ready <= 0) break;
        char buffer[256];
        ssize_t got = ::read(output.read.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    unsigned long id = 0;
    // No line, other text or a window id of 0 all count as failure; the child is stopped before
    // throwing.
    if (std::sscanf(text.c_str(), "ready %lu", &id) != 1 || id == 0) {
        stop(pid);
        throw std::runtime_error("test window did not come up within " + std::to_string(timeoutSeconds) +
                                 " s; its log:\n" + lastLines(readTextFile(logPath), 20) + windowManagerState());
    }

    // Mapped is not yet managed: the window manager may list the window a
    // little later, and every window listing reads its list.
    bool managed = options_.windowManager &&
                   std::find(args.begin(), args.end(), "--override-redirect") == args.end();
    // Override-redirect windows bypass the window manager and are never listed, so they skip this
    // wait.
    if (managed) {
        DisplayPtr connection(XOpenDisplay(display_.c_str()));
        bool listed = false;
        // Both root lists must hold the id; rechecked every 2 ms until the shared deadline, and a
        // failed X connection skips the loop and counts as not listed.
        while (connection && !listed) {
            listed = rootListHolds(connection.get(), "_NET_CLIENT_LIST", id) &&
                     rootListHolds(connection.get(), "_NET_CLIENT_LIST_STACKING", id);
            if (!listed && Clock::now() >= deadline) break;
            if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!listed) {
            stop(pid);
            throw std::runtime_error("the window manager did not list test window " + std::to_string(id) +
                                     " within " + std::to_string(timeoutSeconds) + " s" + windowManagerState());
        }
    }
    return {pid, id};
}

std::string TestDesktop::windowManagerState() const {
    // Empty without a window manager, so callers can append it to any message.
    if (!options_.windowManager) return "";
    std::string state = "\n--- window manager: ";
    for (const auto& child : processes_) {
        if (child.pid == windowManagerPid_) {
            int status = 0;
            // WNOHANG: 0 means still running; otherwise the status is that of the child just
            // reaped.
            pid_t done = ::waitpid(child.pid, &status, WNOHANG);
            state += done == 0 ? "running" : "ended with status " + std::to_string(decodeStatus(status));
        }
    }
    DisplayPtr connection(XOpenDisplay(display_.c_str()));
    if (connection) {
        state += rootHasProperty(connection.get(), "_NET_SUPPORTING_WM_CHECK") ? ", supporting-WM check set"
                                                                                : ", no supporting-WM check";
    }
    return state + "\n" + lastLines(readTextFile(runtimeDir_ + "/openbox.log"), 20);
}

void TestDesktop::start() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quill-desktop.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
    runtimeDir_ = pattern;
    ::chmod(runtimeDir_.c_str(), 0700);
    fs::create_directories(runtimeDir_ + "/files");
    // HOME is runtimeDir_/home, so this is where libpulse clients read client.conf.
    fs::create_directories(runtimeDir_ + "/home/.config/pulse");
    // Sound clients must never start a PulseAudio server of their own.
    std::ofstream(runtimeDir_ + "/home/.config/pulse/client.conf") << "autospawn = no\n";

    // The window manager and sound daemons get display_ through environment(), so X must be up
    // first.
    startX();
    if (options_.windowManager) startWindowManager();
    if (options_.sound) startSound();
}

pid_t TestDesktop::startDaemon(const std::string& name, const std::vector<std::string>& argv, int displayFd) {
    // Each daemon writes to runtimeDir_/<name>.log, which startFailed quotes; its stdin is
    // /dev/null.
    UniqueFd log = openFile(runtimeDir_ + "/" + name + ".log", O_WRONLY | O_CREAT | O_TRUNC);
    UniqueFd null = openFile("/dev/null", O_RDONLY);
    pid_t pid = spawnChild(argv, environment(), {null.get(), log.get(), log.get(), displayFd});
    // -1: a daemon has no input pipe to close; a restarted Xvfb replaces its entry in daemons_.
    processes_.push_back({pid, -1});
    daemons_[name] = pid;
    return pid;
}

void TestDesktop::startFailed(const std::string& what, const std::string& logName) const {
    std::string message = "test desktop: " + what;
    // The message gets the log's last 25 lines only when the log has text.
    std::string log = readTextFile(runtimeDir_ + "/" + logName + ".log");
    if (!log.empty()) message += "\n--- " + logName + " log ---\n" + lastLines(log, 25);
    throw std::runtime_error(message);
}

template <typename Ready>
void TestDesktop::waitUntil(const std::string& what, double timeoutSeconds, pid_t daemon, const std::string& logName,
                            Ready ready) {
    // Each round checks readiness first, then whether the daemon ended, then the time, so a ready
    // daemon wins even at the deadline; the pause doubles from 2 ms to a 50 ms cap.
    auto started = Clock::now();
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        if (ready()) return;
        int status = 0;
        // A daemon pid of 0 or less skips the end check.
        if (daemon > 0 && ::waitpid(daemon, &status, WNOHANG) == daemon) {
            for (auto& child : processes_) {
                // The reaped pid is cleared in processes_ so shutdown does not signal or wait on
                // an id that may now belong to another process.
                if (child.pid == daemon) child.pid = -1;   // reaped already
            }
            startFailed(what + ": the daemon ended with status " + std::to_string(decodeStatus(status)), logName);
        }
        if (secondsSince(started) > timeoutSeconds)
            startFailed(what + ": not ready after " + std::to_string(timeoutSeconds) + " s", logName);
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

void TestDesktop::startX() {
    // Xvfb picks a free display number itself and writes it to the
    // -displayfd descriptor once it accepts clients. Two servers that start
    // at the same moment can still both go for one number's lock file, and
    // the loser may wait there or give up: it is started again.
    std::string screen = std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
    pid_t xvfb = -1;
    std::string text;
    for (int attempt = 1;; ++attempt) {
        // A new pipe per attempt: its write end becomes Xvfb's descriptor 3, and the parent's copy
        // is closed right after so only Xvfb holds it.
        Pipe number = makePipe();
        xvfb = startDaemon("xvfb",
                           {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "+extension", "RANDR",
                            options_.composite ? "+extension" : "-extension", "Composite", "-nolisten", "tcp",
                            "-noreset"},
                           number.write.get());
        number.write.reset();
        text.clear();
        try {
            waitUntil("Xvfb", kDaemonStartSeconds, xvfb, "xvfb", [&] {
                pollfd fd{number.read.get(), POLLIN, 0};
                // Polls 20 ms per round and collects bytes until a newline arrives; "7\n" gives
                // the display ":7".
                if (::poll(&fd, 1, 20) > 0) {
                    char buffer[32];
                    ssize_t got = ::read(number.read.get(), buffer, sizeof buffer);
                    if (got > 0) text.append(buffer, static_cast<size_t>(got));
                }
                return text.find('\n') != std::string::npos;
            });
            break;
        } catch (const std::runtime_error&) {
            // The last attempt's failure is rethrown; earlier ones stop that Xvfb, which also
            // drops it from processes_, and start again.
            if (attempt == kXStartAttempts) throw;
            stop(xvfb);
        }
    }
    display_ = ":" + text.substr(0, text.find('\n'));

    DisplayPtr connection;
    // The connection is retried until XOpenDisplay succeeds and is kept open for the monitor check
    // below.
    waitUntil("X display " + display_, kDaemonStartSeconds, xvfb, "xvfb", [&] {
        connection.reset(XOpenDisplay(display_.c_str()));
        return connection != nullptr;
    });

    if (options_.twoMonitors) {
        // One monitor takes the "screen" output, or the automatic full-width
        // monitor would stay as a third one. 96 dpi: 254 mm per 960 pixels.
        int half = options_.width / 2;
        // Rounds pixels to millimetres at 96 dpi; for 1280x720 the half is 640 pixels, (162560 +
        // 480) / 960 = 169 mm, giving "640/169x720/191".
        auto mm = [](int pixels) { return std::to_string((pixels * 254 + 480) / 960); };
        std::string size = std::to_string(half) + "/" + mm(half) + "x" + std::to_string(options_.height) + "/" +
                           mm(options_.height);
        for (const auto& monitor : std::vector<std::vector<std::string>>{
                 {"xrandr", "--setmonitor", "LEFT", size + "+0+0", "screen"},
                 {"xrandr", "--setmonitor", "RIGHT", size + "+" + std::to_string(half) + "+0", "none"}}) {
            // xrandr runs on this desktop's display through run; a non-zero status throws with its
            // stderr.
            ProcessResult result = run(monitor, "", kProbeSeconds);
            if (result.status != 0) throw std::runtime_error("test desktop: xrandr --setmonitor failed: " + result.err);
        }
        // Setup ends only when the open connection reports exactly two monitors.
        waitUntil("two RandR monitors", kProbeSeconds, xvfb, "xvfb",
                  [&] { return monitorCount(connection.get()) == 2; });
    }
}

void TestDesktop::startWindowManager() {
    pid_t openbox = startDaemon("openbox", {"openbox"});
    // Kept so windowManagerState can report whether openbox is still running.
    windowManagerPid_ = openbox;
    DisplayPtr connection(XOpenDisplay(display_.c_str()));
    if (!connection) throw std::runtime_error("test desktop: cannot open " + display_);
    // openbox announces itself by setting _NET_SUPPORTING_WM_CHECK on the root window.
    waitUntil("openbox", kDaemonStartSeconds, openbox, "openbox",
              [&] { return rootHasProperty(connection.get(), "_NET_SUPPORTING_WM_CHECK"); });
    // Announced is not yet running: a window mapped before openbox's event
    // loop runs can be lost, so wait until the loop answers a request.
    ProcessResult probe = run({testWindowBinary(), "--wm-probe"}, "", kDaemonStartSeconds + 5);
    if (probe.status != 0) startFailed("openbox does not answer requests: " + probe.err, "openbox");
}

void TestDesktop::startSound() {
    // The bus listens on runtimeDir_/bus, the address desktopVariables gives every program.
    pid_t dbus = startDaemon("dbus", {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      "--address=unix:path=" + runtimeDir_ + "/bus"});
    waitUntil("D-Bus", kDaemonStartSeconds, dbus, "dbus", [&] { return isSocket(runtimeDir_ + "/bus"); });
    pid_t pipewire = startDaemon("pipewire", {"pipewire"});
    waitUntil("PipeWire", kDaemonStartSeconds, pipewire, "pipewire",
              [&] { return isSocket(runtimeDir_ + "/pipewire-0"); });
    // wireplumber gets no readiness wait of its own; the later waits retry until their checks
    // pass.
    startDaemon("wireplumber", {"wireplumber"});
    // pipewire-pulse makes <runtime>/pulse when stat() finds none, and gives
    // up when mkdir() then finds one: every libpulse client (pactl below, a
    // recorder) makes that directory too when it connects. Made beforehand,
    // it is never raced for.
    std::string pulseDir = runtimeDir_ + "/pulse";
    if (::mkdir(pulseDir.c_str(), 0700) != 0) fail("mkdir " + pulseDir);
    pid_t pulse = startDaemon("pipewire-pulse", {"pipewire-pulse"});
    // The socket is there from bind(); it answers from listen() on.
    waitUntil("pipewire-pulse", kDaemonStartSeconds, pulse, "pipewire-pulse", [&] {
        // Ready only when the socket exists and pactl info succeeds through it.
        return isSocket(pulseDir + "/native") && run({"pactl", "info"}, "", kProbeSeconds).status == 0;
    });

    struct Node {
        const char* name;
        const char* factory;
        const char* properties;
    };
    // Each node's name is checked in pw-cli's listing below.
    std::vector<Node> nodes = {
        {"testsink", "adapter",
         "{ factory.name=support.null-audio-sink node.name=testsink node.description=TestSink "
         "media.class=Audio/Sink audio.position=[FL FR] object.linger=true }"},
        // The microphone hears what is played into "micfeed": a second null
        // sink whose monitor becomes the source "testmic" below. (An
        // audiotestsrc node stalls as soon as a camera stream runs.)
        {"micfeed", "adapter",
         "{ factory.name=support.null-audio-sink node.name=micfeed node.description=MicFeed "
         "media.class=Audio/Sink audio.position=[FL FR] object.linger=true }"},
    };
    if (options_.camera) {
        nodes.push_back({"testcam", "spa-node-factory",
                         "{ factory.name=videotestsrc library.name=videotestsrc/libspa-videotestsrc "
                         "node.name=testcam node.description=TestCam media.class=Video/Source "
                         "media.role=Camera object.linger=true }"});
    }
    for (const auto& node : nodes) {
        // pw-cli says nothing when creation fails: the node list below checks.
        run({"pw-cli", "create-node", node.factory, node.properties}, "", kProbeSeconds);
    }
    waitUntil("the test nodes", kDaemonStartSeconds, pipewire, "pipewire", [&] {
        ProcessResult list = run({"pw-cli", "ls", "Node"}, "", kProbeSeconds);
        // Every node must appear as node.name = "<name>" in the listing; the whole list is fetched
        // again each round until all do.
        for (const auto& node : nodes) {
            if (list.out.find("node.name = \"" + std::string(node.name) + "\"") == std::string::npos) return false;
        }
        return true;
    });
    waitUntil("the test microphone", kDaemonStartSeconds, pulse, "pipewire-pulse", [&] {
        std::string sources = run({"pactl", "list", "short", "sources"}, "", kProbeSeconds).out;
        // The short listing is tab-separated, so the tabs match whole names only; the remap module
        // is loaded whenever the monitor exists and testmic does not, and the next round checks
        // again.
        if (sources.find("\tmicfeed.monitor\t") == std::string::npos) return false;
        if (sources.find("\ttestmic\t") != std::string::npos) return true;
        run({"pactl", "load-module", "module-remap-source", "source_name=testmic", "master=micfeed.monitor",
             "source_properties=device.description=TestMic"},
            "", kProbeSeconds);
        return false;
    });
    // Both must be visible through pipewire-pulse before defaults are set.
    waitUntil("the test sink and microphone in pipewire-pulse", kDaemonStartSeconds, pulse, "pipewire-pulse", [&] {
        std::string sinks = run({"pactl", "list", "short", "sinks"}, "", kProbeSeconds).out;
        std::string sources = run({"pactl", "list", "short", "sources"}, "", kProbeSeconds).out;
        return sinks.find("\ttestsink\t") != std::string::npos && sources.find("\ttestmic\t") != std::string::npos;
    });
    // Setting and reading back both defaults repeats until pactl reports exactly these names.
    waitUntil("testsink and testmic as the defaults", kDaemonStartSeconds, pulse, "pipewire-pulse", [&] {
        return run({"pactl", "set-default-sink", "testsink"}, "", kProbeSeconds).status == 0 &&
               run({"pactl", "set-default-source", "testmic"}, "", kProbeSeconds).status == 0 &&
               run({"pactl", "get-default-sink"}, "", kProbeSeconds).out == "testsink\n" &&
               run({"pactl", "get-default-source"}, "", kProbeSeconds).out == "testmic\n";
    });
}

void TestDesktop::shutdown() {
    // Newest first, so children end before the daemons started earlier, openbox before Xvfb for
    // one; entries whose pid waitUntil cleared are only removed.
    while (!processes_.empty()) {
        Child child = processes_.back();
        processes_.pop_back();
        if (child.input >= 0) ::close(child.input);
        if (child.pid > 0) endProcess(child.pid);
    }
    // Empty when start failed before mkdtemp succeeded, leaving nothing to remove.
    if (runtimeDir_.empty()) return;
    const char* keep = std::getenv("QUILL_KEEP_DESKTOP");
    // Any non-empty value other than "0" keeps the files.
    if (keep != nullptr && *keep != '\0' && std::string(keep) != "0") {
        std::cerr << "[test] kept the desktop's files in " << runtimeDir_ << std::endl;
        return;
    }
    std::error_code ignored;
    fs::remove_all(runtimeDir_, ignored);
}

// ---------------------------------------------------------------------------
// QuillProcess

QuillProcess::QuillProcess(const TestDesktop* desktop, const std::vector<std::string>& args,
                           const std::vector<std::string>& launcher)
    : QuillProcess(desktop ? desktop->environment() : currentEnvironment(), args, launcher) {}

// launcher items go before the quill binary, so it can run under a wrapper program.
QuillProcess::QuillProcess(const Environment& env, const std::vector<std::string>& args,
                           const std::vector<std::string>& launcher) {
    ignoreSigpipe();
    std::vector<std::string> argv = launcher;
    argv.push_back(quillBinary());
    argv.insert(argv.end(), args.begin(), args.end());
    // stdin and stdout are pipes for the conversation; stderr is an in-memory file read only at
    // finish, so it can never fill and block the program.
    Pipe input = makePipe();
    Pipe output = makePipe();
    UniqueFd errors = memoryFile("stderr");
    pid_ = spawnChild(argv, env,
                      {input.read.get(), output.write.get(), errors.get(), -1});
    schemaLog_ = std::make_unique<SchemaLog>(argv);
    // The parent keeps the stdin write end, the stdout read end and the stderr file; the other
    // ends close as the pipes go out of scope, so the program's exit gives end of file on out_.
    in_ = input.write.release();
    out_ = output.read.release();
    err_ = errors.release();
    // Non-blocking so readAvailable can drain without waiting.
    setNonBlocking(out_);
}

QuillProcess::~QuillProcess() {
    // Without a finish call the program is killed with SIGKILL and reaped.
    if (pid_ > 0) killAndReap(pid_);
    for (int fd : {in_, out_, err_}) {
        if (fd >= 0) ::close(fd);
    }
}

// Drains everything readable into pending_: true means the pipe is empty for now, false means end
// of file or an error, after which outEnded_ stays set and later calls return false at once.
bool QuillProcess::readAvailable() {
    if (outEnded_) return false;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got > 0) {
            pending_.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        outEnded_ = true;
        return false;
    }
}

// Returns the next line without its newline and records it in lines_ and the schema log; after end
// of output the rest without a newline is a last line. "" comes back on timeout, at the end, on a
// poll error, and for an empty line.
std::string QuillProcess::readLine(double timeoutSeconds) {
    auto deadline = deadlineAfter(timeoutSeconds);
    for (;;) {
        auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            lines_.push_back(line);
            schemaLog_->line(line);
            return line;
        }
        if (outEnded_) {
            if (pending_.empty()) return "";
            std::string line = std::exchange(pending_, {});
            lines_.push_back(line);
            schemaLog_->line(line);
            return line;
        }
        int wait = millisecondsUntil(deadline);
        // millisecondsUntil truncates, so 0 can come before the deadline; then one more
        // non-waiting poll runs instead of returning early.
        if (wait == 0 && Clock::now() >= deadline) return "";
        pollfd fd{out_, POLLIN, 0};
        if (::poll(&fd, 1, wait) < 0 && errno != EINTR) return "";
        // The poll result only matters for errors; readAvailable finds out whether data came.
        readAvailable();
    }
}

std::string QuillProcess::waitFor(const std::string& type, double timeoutSeconds) {
    auto deadline = deadlineAfter(timeoutSeconds);
    for (;;) {
        // The remaining time goes to readLine each round, so the whole search keeps one deadline.
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) return "";
        std::string line = readLine(left);
        if (line.empty()) {
            // An empty result is an empty line or a readLine timeout; it ends the search only once
            // output has ended, otherwise the deadline check decides.
            if (outEnded_ && pending_.empty()) return "";
            continue;
        }
        // Parsed without exceptions, so non-JSON lines are skipped; a line such as
        // {"type":"ready"} matches the type "ready".
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.contains("type") && parsed["type"] == type) return line;
    }
}

void QuillProcess::write(const std::string& text) {
    // Does nothing after closeInput.
    if (in_ >= 0) writeAll(in_, text);
}

// Closing gives the program end of input.
void QuillProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

ProcessResult QuillProcess::finish(double timeoutSeconds) {
    ProcessResult result;
    if (pid_ > 0) {
        // Keep draining standard output so the program never blocks on it.
        auto deadline = deadlineAfter(timeoutSeconds);
        std::optional<int> status;
        // Each round checks for exit without waiting, then drains stdout for up to 10 ms so a
        // chatty program never blocks on a full pipe; after end of file it just sleeps 5 ms.
        while (!(status = waitForExit(pid_, Clock::now()))) {
            if (Clock::now() >= deadline) {
                status = killAndReap(pid_);
                result.timedOut = true;
                break;
            }
            if (outEnded_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                pollfd fd{out_, POLLIN, 0};
                ::poll(&fd, 1, std::min(10, millisecondsUntil(deadline)));
                readAvailable();
            }
        }
        // Cleared so the destructor does not kill a reaped process.
        pid_ = -1;
        result.status = *status;
    }
    // A last drain after exit; result.out holds only what readLine had not yet taken, and those
    // lines are recorded too.
    readAvailable();
    result.out = std::exchange(pending_, {});
    std::stringstream rest(result.out);
    for (std::string line; std::getline(rest, line);) {
        lines_.push_back(line);
        schemaLog_->line(line);
    }
    // The whole stderr file, read from offset 0.
    result.err = readWhole(err_);
    if (result.timedOut) result.err += "[test] killed after " + std::to_string(timeoutSeconds) + " s\n";
    return result;
}

}  // namespace quill::test
