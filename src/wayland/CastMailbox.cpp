#include "wayland/CastMailbox.h"

namespace quill {

void CastMailbox::post(std::shared_ptr<const NV12Image> image) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        newest_ = std::move(image);
    }
    changed_.notify_all();
}

void CastMailbox::fail(std::string why) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!failure_) failure_ = std::move(why);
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
    changed_.wait_until(guard, deadline, [this] { return newest_ || failure_ || stopped_; });
    Taken taken;
    taken.image = std::move(newest_);
    newest_.reset();
    taken.failure = failure_;
    taken.stopped = stopped_;
    return taken;
}

bool CastMailbox::hasNewFrame() {
    std::lock_guard<std::mutex> guard(lock_);
    return newest_ != nullptr;
}

}  // namespace quill
