#pragma once
#include <atomic>
#include <mutex>

#include "base/PauseLedger.h"

namespace quill {

// The pauses of the running recording, shared by the session (which pauses
// and resumes) and every track's recorder and writer (which ask where a
// sample goes). Any thread; each call holds a short leaf lock.
class PauseClock {
public:
    // At host time `at`; false when that changes nothing (see PauseLedger).
    bool pause(double at);
    bool resume(double at);
    bool paused() const;
    // A copy of the pauses so far.
    PauseLedger ledger() const;
    // Whether any pause was ever taken: a recording that never pauses reads
    // no lock on its samples' way.
    bool everPaused() const { return everPaused_.load(std::memory_order_acquire); }

    // PauseLedger's questions, under the lock.
    bool contains(double t) const;
    double recordingTime(double t) const;
    // The host clock with the pauses taken out: what the writers time their
    // own work by (still pictures repeated), standing still while paused.
    double recordingNow() const;

private:
    mutable std::mutex lock_;
    PauseLedger ledger_;  // guarded by lock_
    std::atomic<bool> everPaused_{false};
};

}  // namespace quill
