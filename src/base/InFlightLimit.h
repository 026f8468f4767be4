#pragma once
#include <atomic>

namespace quill {

// Counts the items handed to a consumer that it has not finished yet, up to a
// limit: a producer that finds the limit reached drops its item instead of
// queueing more behind a consumer that is falling behind.
class InFlightLimit {
public:
    explicit InFlightLimit(int limit) : limit_(limit) {}
    InFlightLimit(const InFlightLimit&) = delete;
    InFlightLimit& operator=(const InFlightLimit&) = delete;

    // Takes a place; false (and nothing taken) when all places are taken.
    bool tryAcquire() {
        int current = count_.load();
        while (current < limit_)
            if (count_.compare_exchange_weak(current, current + 1)) return true;
        return false;
    }
    void release() { count_.fetch_sub(1); }
    int count() const { return count_.load(); }
    int limit() const { return limit_; }

private:
    const int limit_;
    std::atomic<int> count_{0};
};

}  // namespace quill
