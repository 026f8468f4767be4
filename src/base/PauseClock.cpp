/*
 * Wraps PauseLedger in a mutex so the session and every track's threads can share it, with an
 * atomic flag that lets time queries skip the lock until the first pause.
 */
#include "base/PauseClock.h"

#include "base/HostClock.h"

namespace quill {

bool PauseClock::pause(double at) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!ledger_.pause(at)) return false;
    // Set only after the ledger accepted the pause, with release ordering, so a reader that sees
    // it true then finds the span under the lock.
    everPaused_.store(true, std::memory_order_release);
    return true;
}

bool PauseClock::resume(double at) {
    std::lock_guard<std::mutex> guard(lock_);
    return ledger_.resume(at);
}

bool PauseClock::paused() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ledger_.paused();
}

PauseLedger PauseClock::ledger() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ledger_;
}

bool PauseClock::contains(double t) const {
    if (!everPaused()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    return ledger_.contains(t);
}

double PauseClock::recordingTime(double t) const {
    if (!everPaused()) return t;
    std::lock_guard<std::mutex> guard(lock_);
    return ledger_.recordingTime(t);
}

double PauseClock::recordingNow() const { return recordingTime(hostNow()); }

}  // namespace quill
