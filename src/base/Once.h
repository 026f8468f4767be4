#pragma once
#include <functional>
#include <mutex>

namespace quill {

// Lets exactly one of several racing completions through: the first `run`
// runs its body (outside the lock), every later one does nothing.
class Once {
public:
    void run(const std::function<void()>& body) {
        bool wasDone;
        {
            std::lock_guard<std::mutex> guard(lock_);
            wasDone = done_;
            done_ = true;
        }
        if (!wasDone) body();
    }

private:
    std::mutex lock_;
    bool done_ = false;
};

}  // namespace quill
