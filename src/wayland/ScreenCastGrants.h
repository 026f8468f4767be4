#pragma once
#include <memory>
#include <mutex>
#include <utility>

#include "wayland/ScreenCastPortal.h"

namespace quill {

// The portal session that the content query opened, waiting for the stream
// that will use it. A later grant replaces (and closes) an earlier one that
// nobody took.
class ScreenCastGrants {
public:
    void put(std::unique_ptr<ScreenCastGrant> grant) {
        std::unique_ptr<ScreenCastGrant> replaced;
        std::lock_guard<std::mutex> guard(lock_);
        replaced = std::exchange(grant_, std::move(grant));
    }
    std::unique_ptr<ScreenCastGrant> take() {
        std::lock_guard<std::mutex> guard(lock_);
        return std::move(grant_);
    }

private:
    std::mutex lock_;
    std::unique_ptr<ScreenCastGrant> grant_;  // under lock_
};

}  // namespace quill
