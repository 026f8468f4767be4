/*
 * Implements the one-shot stop latch. fire sets the flag under the mutex and wakes every waiter;
 * later fires return at once. listen runs a detached reader that gathers bytes into lines and
 * fires on the first line that trims to "stop", or on end of input or a read error. shared gives
 * one process-wide instance.
 */
#include "app/StopSignal.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/ThreadName.h"

namespace quill {

StopSignal& StopSignal::shared() {
    // Allocated on the heap and never freed, so no static destructor runs for it at exit.
    static StopSignal* instance = new StopSignal();  // lives for the whole process
    return *instance;
}

void StopSignal::listenOnStdin() { listen(STDIN_FILENO); }

bool StopSignal::isStopLine(const std::string& line) {
    const char* space = " \t\r\n\v\f";
    auto first = line.find_first_not_of(space);
    if (first == std::string::npos) return false;
    auto last = line.find_last_not_of(space);
    // For example, "  stop\r" trims to "stop" and matches, while "stopped" fails the comparison.
    // An all-space line has already returned false, so `last` is only used when something is left.
    return line.compare(first, last - first + 1, "stop") == 0 && last - first + 1 == 4;
}

void StopSignal::listen(int fd) {
    std::thread([this, fd] {
        setThreadName("quill.stdin");
        // Reads byte by byte so nothing after the "stop" line is consumed.
        std::string line;
        char c;
        for (;;) {
            ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            // Input that ends without a final newline still fires, because end of input fires
            // whatever the last line held.
            if (n <= 0) break;  // end of input (or an unreadable descriptor)
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            if (isStopLine(line)) break;
            line.clear();
        }
        fire();
    }).detach();
}

void StopSignal::fire() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A repeat fire returns here without notifying anyone.
        if (fired_) return;
        fired_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::fired() const {
    std::lock_guard<std::mutex> guard(lock_);
    return fired_;
}

void StopSignal::wait() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return fired_; });
}

// A zero or negative duration only checks the flag.
bool StopSignal::waitFor(double seconds) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return fired_; });
}

}  // namespace quill
