#include "base/StopSignal.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "base/Deadline.h"
#include "base/ThreadName.h"

namespace quill {
namespace {

// A line longer than this cannot be "stop" with any sensible padding; the
// reader stops collecting it so an endless line cannot eat the memory.
constexpr size_t kMaxLineLength = 4096;

// The Unicode white-space and line-break characters, in UTF-8: tab, line
// feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 25> kSpaces = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool trimFront(std::string_view& text) {
    for (auto space : kSpaces)
        if (text.starts_with(space)) {
            text.remove_prefix(space.size());
            return true;
        }
    return false;
}

bool trimBack(std::string_view& text) {
    for (auto space : kSpaces)
        if (text.ends_with(space)) {
            text.remove_suffix(space.size());
            return true;
        }
    return false;
}

}  // namespace

StopSignal& StopSignal::shared() {
    static StopSignal* instance = new StopSignal();  // lives for the whole process
    return *instance;
}

void StopSignal::listenOnStdin() { listen(inputFd_); }

bool StopSignal::isStopLine(const std::string& line) {
    std::string_view text = line;
    while (trimFront(text)) {
    }
    while (trimBack(text)) {
    }
    return text == "stop";
}

void StopSignal::listen(int fd) {
    std::thread([state = state_, fd] {
        setThreadName("quill.stdin");
        // Reads byte by byte so nothing after the "stop" line is consumed.
        std::string line;
        bool tooLong = false;
        char c;
        for (;;) {
            ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // end of input (or an unreadable descriptor)
            if (c != '\n') {
                if (line.size() < kMaxLineLength) line.push_back(c);
                else tooLong = true;
                continue;
            }
            if (!tooLong && isStopLine(line)) break;
            line.clear();
            tooLong = false;
        }
        state->fire();
    }).detach();
}

void StopSignal::State::fire() {
    // Notified under the lock: a waiter that sees `fired` may destroy the
    // latch at once, so nothing here may touch it after the unlock.
    // The actions run under the lock too, so that a watch dropped on another
    // thread waits for its action to end.
    std::lock_guard<std::mutex> guard(lock);
    if (fired) return;
    fired = true;
    for (auto& [id, action] : actions) action();
    actions.clear();
    changed.notify_all();
}

StopSignal::Watch StopSignal::whenFired(std::function<void()> action) {
    std::unique_lock<std::mutex> guard(state_->lock);
    if (state_->fired) {
        guard.unlock();
        action();
        return Watch(nullptr, 0);
    }
    uint64_t id = state_->nextAction++;
    state_->actions.emplace(id, std::move(action));
    return Watch(state_, id);
}

StopSignal::Watch::~Watch() {
    if (!state_) return;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->actions.erase(id_);
}

void StopSignal::fire() { state_->fire(); }

bool StopSignal::fired() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->fired;
}

void StopSignal::wait() {
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->changed.wait(guard, [this] { return state_->fired; });
}

bool StopSignal::waitFor(double seconds) {
    std::unique_lock<std::mutex> guard(state_->lock);
    return state_->changed.wait_until(guard, deadlineAfter(seconds), [this] { return state_->fired; });
}

}  // namespace quill
