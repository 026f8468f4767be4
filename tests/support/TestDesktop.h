#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/SchemaLog.h"

namespace quill::test {

// What a private test desktop runs.
struct DesktopOptions {
    int width = 1920;
    int height = 1080;
    bool composite = true;        // false: Xvfb started with -extension Composite
    bool twoMonitors = false;     // two RandR monitors LEFT and RIGHT side by side (width should be 3840)
    bool windowManager = true;    // openbox
    bool sound = true;            // dbus + pipewire + wireplumber + pipewire-pulse, test sink and test mic
    bool camera = true;           // the videotestsrc camera node (needs sound=true for pipewire)
};

// A desktop without sound (and so without camera): what the screen and
// input tests use.
DesktopOptions silentDesktop(DesktopOptions options = {});

// The result of a finished process.
struct ProcessResult {
    int status = -1;        // exit status, or 128+signal
    std::string out;        // standard output
    std::string err;        // standard error
    bool timedOut = false;  // killed because it outlived its time-out
};

using Environment = std::map<std::string, std::string>;

// A window of the test window program (tests/tools/testwindow.cpp).
struct TestWindow {
    pid_t pid = -1;
    unsigned long id = 0;   // X window id
};

// The test window program's flags for a window of one colour (0xRRGGBB)
// with its client area at (x, y) and the given size.
std::vector<std::string> windowArgs(unsigned colour, int x, int y, int width, int height);

// A private desktop for end-to-end tests: Xvfb (with -noreset), openbox, a
// private D-Bus with PipeWire, WirePlumber and pipewire-pulse, the test sink
// "testsink" (default sink), the test microphone "testmic" (default source)
// and the test camera "testcam". The constructor waits until each part is
// ready and throws std::runtime_error (with the failing daemon's log) when one
// is not; the destructor ends every process it started, by process id, newest
// first, and removes the desktop's private directory. Desktops are
// independent: tests may run several at once.
//
// This is the one implementation of the test desktop: tests make one through
// the DesktopTest fixture (support/DesktopTest.h), which first checks the
// tools; scripts/with-desktop and the benchmarks run the quill-testdesktop
// program (tests/tools/testdesktop.cpp), which makes one around a command.
//
// Daemons get SIGTERM when the thread that started the desktop dies, so a
// crashed test leaves nothing behind; create desktops on the test's thread.
// Set QUILL_KEEP_DESKTOP=1 to keep the private directory (logs, recordings).
class TestDesktop {
public:
    explicit TestDesktop(DesktopOptions options = {});
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    const DesktopOptions& options() const { return options_; }
    const std::string& display() const { return display_; }   // ":N"
    // The desktop's private XDG_RUNTIME_DIR; removed with the desktop.
    const std::string& runtimeDir() const { return runtimeDir_; }
    // A path for the test's own files (recordings, inputs) inside the
    // desktop's private directory; the path itself is not created.
    std::string tempPath(const std::string& name) const;

    // The variables that point a program at this desktop: DISPLAY,
    // XDG_RUNTIME_DIR, HOME and DBUS_SESSION_BUS_ADDRESS.
    Environment desktopVariables() const;
    // The environment a desktop program needs: desktopVariables() and PATH,
    // locale and sanitizer options from the test process. Nothing else leaks
    // in from the test process.
    Environment environment() const;

    // Runs a program to its end with the desktop's environment, feeding
    // `input` to its standard input and then closing it.
    ProcessResult run(const std::vector<std::string>& argv, const std::string& input = "",
                      double timeoutSeconds = 60) const;
    // Starts a program in the background with the desktop's environment; it is
    // ended with the desktop unless stopped earlier. Its standard input is a
    // pipe that stays open until it is stopped; its output goes to a log file
    // in the runtime directory.
    pid_t spawn(const std::vector<std::string>& argv);
    // Ends a spawned program (SIGTERM, then SIGKILL) and reaps it.
    void stop(pid_t pid);
    // The process id of one of the desktop's daemons by its log name: "xvfb",
    // "openbox", "dbus", "pipewire", "wireplumber" or "pipewire-pulse". Throws
    // std::out_of_range when the desktop did not start it. A test may kill it;
    // the desktop still reaps it at its end.
    pid_t daemonPid(const std::string& name) const { return daemons_.at(name); }

    // Starts the test window program with `args` (its flags) and waits until
    // it is mapped and painted. Throws std::runtime_error when it does not
    // report ready in time. End it with stop(window.pid), or let the desktop do it.
    TestWindow openWindow(const std::vector<std::string>& args, double timeoutSeconds = 10);

private:
    struct Child {
        pid_t pid = -1;
        int input = -1;   // write end of its standard input, or -1
    };

    void start();
    void startX();
    void startWindowManager();
    void startSound();
    // Starts a daemon with its output in <runtime>/<name>.log.
    pid_t startDaemon(const std::string& name, const std::vector<std::string>& argv, int displayFd = -1);
    // Polls `ready` until it holds; throws with the log of `logName` when it
    // does not within the time-out or when `daemon` has died meanwhile.
    template <typename Ready>
    void waitUntil(const std::string& what, double timeoutSeconds, pid_t daemon, const std::string& logName,
                   Ready ready);
    [[noreturn]] void startFailed(const std::string& what, const std::string& logName) const;
    void shutdown();
    // Whether the window manager runs, and its log, for failure messages.
    std::string windowManagerState() const;

    DesktopOptions options_;
    std::string display_;
    std::string runtimeDir_;
    std::vector<Child> processes_;  // in start order; ended in reverse
    std::map<std::string, pid_t> daemons_;  // by log name
    pid_t windowManagerPid_ = -1;
};

// The part of the test process's environment that every program under test
// gets: PATH, locale, TMPDIR and sanitizer options. No DISPLAY.
Environment baseEnvironment();

// Runs a program to its end with exactly the environment `env`, feeding
// `input` to its standard input. On time-out the program is killed and the
// result says so.
ProcessResult runProcess(const std::vector<std::string>& argv, const Environment& env,
                         const std::string& input = "", double timeoutSeconds = 60);

// A running quill-capture with pipes to its standard input and output, for
// recordings that the test stops.
class QuillProcess {
public:
    // Runs quillBinary() with `args` in the desktop's environment, or in the
    // test process's own environment when `desktop` is null.
    // `launcher` comes before the binary, for a program that sets something
    // up and then execs it in its place (prlimit): the process id stays.
    QuillProcess(const TestDesktop* desktop, const std::vector<std::string>& args,
                 const std::vector<std::string>& launcher = {});
    // Runs quillBinary() with `args` in exactly the environment `env`.
    QuillProcess(const Environment& env, const std::vector<std::string>& args,
                 const std::vector<std::string>& launcher = {});
    ~QuillProcess();
    QuillProcess(const QuillProcess&) = delete;
    QuillProcess& operator=(const QuillProcess&) = delete;

    // The next standard-output line (without its line feed), or "" at end of
    // output or after the time-out.
    std::string readLine(double timeoutSeconds = 30);
    // Reads lines until one whose "type" is `type`; returns it ("" on time-out/end).
    std::string waitFor(const std::string& type, double timeoutSeconds = 30);
    void write(const std::string& text);   // to its standard input
    void closeInput();
    // Waits for the exit (killing it after the time-out); returns the standard
    // output not read by readLine yet and all of standard error. The lines of
    // that rest are added to lines() too.
    ProcessResult finish(double timeoutSeconds = 60);
    pid_t pid() const { return pid_; }
    // Every standard-output line read so far.
    const std::vector<std::string>& lines() const { return lines_; }

private:
    // Reads what standard output has now; false at its end.
    bool readAvailable();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;   // err_: an in-memory file, never full
    bool outEnded_ = false;
    std::string pending_;
    std::vector<std::string> lines_;
    std::unique_ptr<SchemaLog> schemaLog_;
};

// The tools that are not on PATH.
std::vector<std::string> missingTools(const std::vector<std::string>& tools);
// The programs a desktop with these options starts or uses.
std::vector<std::string> desktopTools(const DesktopOptions& options = {});

// Path of the built binary and the test window program.
std::string quillBinary();
std::string testWindowBinary();

}  // namespace quill::test
