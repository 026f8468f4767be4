/*
 * Starts a serving desktop script as a child process, waits until it writes its ready file, and
 * turns that file's KEY=VALUE lines into lookups and into the environment for programs run on that
 * desktop. The constructor does the whole start: a scratch directory, fork and exec with all
 * output sent to a log, polling for the ready file, and cleanup plus an error quoting the log's
 * tail when the script ends or the time runs out. run and runInBackground hand the prepared
 * environment to runProcess. shutdown and the destructor end the script with SIGTERM, then SIGKILL
 * after a grace period.
 */
#include "support/ServedDesktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

// How long shutdown waits after SIGTERM before it sends SIGKILL.
constexpr auto kStopTimeout = std::chrono::seconds(20);

std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Returns the text after the newline that the loop reaches last, counting back from the end, or
// the whole text when there are too few newlines; for "a\nb\nc\n" and count 1 the loop finds the
// newlines at 5 and 3 and returns "c\n".
std::string lastLines(const std::string& text, size_t count) {
    size_t at = text.size();
    for (size_t n = 0; n <= count && at > 0; ++n) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) return text;
    }
    return text.substr(at + 1);
}

// A non-blocking wait that also reaps an ended child, so after a true result the pid must not be
// signalled or waited on again.
bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

ServedDesktop::ServedDesktop(const std::string& name, std::vector<std::string> argv,
                             const std::vector<std::string>& exported, const std::string& directoryKey,
                             std::chrono::seconds readyTimeout) {
    // mkdtemp replaces the six X characters in place, so pattern itself becomes the directory's
    // name.
    std::string pattern = "/tmp/quill-" + name + "test.XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory");
    scratch_ = pattern;
    const std::string ready = scratch_ + "/ready", log = scratch_ + "/desktop.log";
    // The script learns where to write its variables once the desktop is ready.
    argv.insert(argv.end(), {"--serve", ready});

    Environment env = baseEnvironment();
    // A keep request reaches the script only; it is erased again from the environment that
    // programs on the desktop get.
    if (const char* keep = std::getenv("QUILL_KEEP_DESKTOP")) env["QUILL_KEEP_DESKTOP"] = keep;
    std::vector<std::string> envText;
    for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
    // These pointers point into argv and envText, which must stay alive and unchanged until
    // execve; building them before fork leaves the child only system calls to make.
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Taken before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG took
    // effect, in which case the signal would never come.
    pid_t parent = ::getpid();
    script_ = ::fork();
    if (script_ < 0) throw std::runtime_error("cannot start " + argv.front());
    if (script_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        // stdin comes from /dev/null, and stdout and stderr both go to desktop.log, which the
        // start error quotes.
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Status 127 marks a child that could not set up or exec; execve uses the first argv item
        // as a path, with no PATH search.
        if (out < 0 || in < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }

    // Polls every 50 ms for the ready file; the script ending first or the deadline passing ends
    // the wait with an error.
    auto deadline = Clock::now() + readyTimeout;
    while (!fs::exists(ready)) {
        bool ended = exited(script_);
        if (ended || Clock::now() > deadline) {
            // exited has already reaped the script, so script_ is cleared to keep shutdown from
            // signalling a process id that may be reused.
            if (ended) script_ = -1;
            shutdown();
            // The log is read before its scratch directory is removed; a throwing constructor runs
            // no destructor, hence the cleanup here.
            std::string text = lastLines(readText(log), 30);
            fs::remove_all(scratch_);
            throw std::runtime_error("the " + name + " test desktop " +
                                     (ended ? "did not start" : "was not ready in time") + ":\n" + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream file(ready);
    // Each line splits at its first '=', so a value may itself hold '='; lines without '=' are
    // skipped and a repeated key keeps its last value.
    for (std::string line; std::getline(file, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) reported_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    directory_ = reported(directoryKey);
    environment_ = env;
    environment_.erase("QUILL_KEEP_DESKTOP");
    // Only exported keys the script actually reported are added, and DISPLAY is dropped afterwards
    // even when exported.
    for (const auto& key : exported)
        if (reported_.count(key)) environment_[key] = reported_[key];
    environment_.erase("DISPLAY");
    fs::create_directories(directory_ + "/files");
}

ServedDesktop::~ServedDesktop() {
    shutdown();
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
}

void ServedDesktop::shutdown() {
    // script_ is -1 before a successful fork and after the script was reaped, so repeated calls do
    // nothing.
    if (script_ <= 0) return;
    ::kill(script_, SIGTERM);
    auto deadline = Clock::now() + kStopTimeout;
    // Checks every 20 ms for up to kStopTimeout; past that the script gets SIGKILL and a blocking
    // wait reaps it.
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

ProcessResult ServedDesktop::run(const std::vector<std::string>& argv, const std::string& input,
                                 double timeoutSeconds) const {
    return runProcess(argv, environment_, input, timeoutSeconds);
}

std::future<ProcessResult> ServedDesktop::runInBackground(const std::vector<std::string>& argv,
                                                          double timeoutSeconds) const {
    // The task holds its own copies of argv and the environment, so the thread reads nothing of
    // this object; the future's destructor waits for the run to end.
    return std::async(std::launch::async, [argv, env = environment_, timeoutSeconds] {
        return runProcess(argv, env, "", timeoutSeconds);
    });
}

std::string ServedDesktop::tempPath(const std::string& name) const { return directory_ + "/files/" + name; }

std::string ServedDesktop::reported(const std::string& key) const {
    auto it = reported_.find(key);
    return it == reported_.end() ? std::string() : it->second;
}

pid_t ServedDesktop::reportedPid(const std::string& key) const {
    std::string value = reported(key);
    // atoi yields 0 for a value that is not a number.
    return value.empty() ? -1 : pid_t(std::atoi(value.c_str()));
}

}  // namespace quill::test
