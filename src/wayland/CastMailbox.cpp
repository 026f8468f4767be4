/*
 * One mutex guards all state and one condition variable wakes the waiter; each setter changes
 * state under the lock and notifies after releasing it. waitUntil takes the frame and the
 * warnings, while failure and stop stay set.
 */
#include "wayland/CastMailbox.h"

namespace quill {

void CastMailbox::post(std::shared_ptr<const NV12Image> image) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        newest_ = std::move(image);
        // Counts every post, including frames replaced before anyone took them.
        ++posted_;
    }
    changed_.notify_all();
}

void CastMailbox::fail(std::string why) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Later failures are dropped.
        if (!failure_) failure_ = std::move(why);
    }
    changed_.notify_all();
}

void CastMailbox::warn(std::string message) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        warnings_.push_back(std::move(message));
    }
    changed_.notify_all();
}

void CastMailbox::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = true;
    }
    changed_.notify_all();
}

CastMailbox::Taken CastMailbox::waitUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    // A kept failure or stop keeps this predicate true, so later waits return at once.
    changed_.wait_until(guard, deadline, [this] { return newest_ || failure_ || stopped_ || !warnings_.empty(); });
    Taken taken;
    taken.image = std::move(newest_);
    newest_.reset();
    taken.failure = failure_;
    taken.stopped = stopped_;
    // Swapping empties the queue, so each warning is handed out once.
    taken.warnings.swap(warnings_);
    return taken;
}

uint64_t CastMailbox::posted() {
    std::lock_guard<std::mutex> guard(lock_);
    return posted_;
}

}  // namespace quill
