#pragma once
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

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

// The result of a finished process.
struct ProcessResult {
    int status = -1;   // exit status, or 128+signal
    std::string out;   // standard output
    std::string err;   // standard error
};

// A private desktop for end-to-end tests: Xvfb (with -noreset), openbox, a
// private D-Bus with PipeWire, WirePlumber and pipewire-pulse, the test sink
// "testsink", the test microphone "testmic" and the test camera "testcam".
// The constructor waits until each part is ready; the destructor ends every
// process it started, by process id. A missing tool fails the test under CI
// (CI=true) and skips it elsewhere (see requireTools).
class TestDesktop {
public:
    explicit TestDesktop(DesktopOptions options = {});
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    const std::string& display() const { return display_; }   // ":N"
    // The environment a desktop program needs: DISPLAY, XDG_RUNTIME_DIR,
    // DBUS_SESSION_BUS_ADDRESS, HOME (and PATH from the test process).
    std::map<std::string, std::string> environment() const;

    // Runs a program to its end with the desktop's environment, feeding
    // `input` to its standard input and then closing it.
    ProcessResult run(const std::vector<std::string>& argv, const std::string& input = "",
                      double timeoutSeconds = 60) const;
    // Starts a program in the background with the desktop's environment; it is
    // ended with the desktop unless stopped earlier.
    pid_t spawn(const std::vector<std::string>& argv);
    // Ends a spawned program (SIGTERM, then SIGKILL) and reaps it.
    void stop(pid_t pid);

private:
    DesktopOptions options_;
    std::string display_;
    std::string runtimeDir_;
    std::vector<pid_t> processes_;  // in start order; ended in reverse
};

// A running quill-capture with pipes to its standard input and output, for
// recordings that the test stops.
class QuillProcess {
public:
    QuillProcess(const TestDesktop* desktop, const std::vector<std::string>& args);
    ~QuillProcess();
    // The next standard-output line, or "" at end of output or after the time-out.
    std::string readLine(double timeoutSeconds = 30);
    // Reads lines until one whose "type" is `type`; returns it ("" on time-out/end).
    std::string waitFor(const std::string& type, double timeoutSeconds = 30);
    void write(const std::string& text);   // to its standard input
    void closeInput();
    // Waits for the exit; the rest of standard output and all of standard error.
    ProcessResult finish(double timeoutSeconds = 60);
    pid_t pid() const { return pid_; }
    // Every standard-output line read so far.
    const std::vector<std::string>& lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

// Skips the test (or fails it under CI=true) unless every tool is on PATH.
// Returns false when the test should stop.
bool requireTools(const std::vector<std::string>& tools);

// Path of the built binary and the test window program.
std::string quillBinary();
std::string testWindowBinary();

}  // namespace quill::test
