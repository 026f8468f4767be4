#pragma once
#include <mutex>
#include <utility>

namespace quill {

// A value reachable only while its lock is held: `with` runs a short function
// on it under the lock and returns that function's result.
template <class T>
class LockedValue {
public:
    LockedValue() = default;
    template <class... Args>
    explicit LockedValue(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    template <class Function>
    decltype(auto) with(Function&& function) {
        std::lock_guard<std::mutex> guard(lock_);
        return std::forward<Function>(function)(value_);
    }

private:
    std::mutex lock_;
    T value_{};
};

}  // namespace quill
