#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <map>

namespace quill {

using QueueWork = std::function<void()>;
// Delayed work by deadline; equal deadlines keep the order they were added in.
using DelayedWork = std::multimap<std::chrono::steady_clock::time_point, QueueWork>;

// Moves the delayed work that is due at `now` to the end of `ready`, earliest
// deadline first. Call with the queue's lock held.
inline void promoteDueWork(DelayedWork& delayed, std::deque<QueueWork>& ready,
                           std::chrono::steady_clock::time_point now) {
    while (!delayed.empty() && delayed.begin()->first <= now) {
        ready.push_back(std::move(delayed.begin()->second));
        delayed.erase(delayed.begin());
    }
}

}  // namespace quill
