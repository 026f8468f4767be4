#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/PixelRect.h"
#include "wayland/PipeWireCast.h"
#include "wayland/ScreenCastPortal.h"

namespace quill {

// A portal session that the content query opened, and the cast it already
// opened on it, if any: a window's, whose first picture told the window's
// size, which the video is planned for.
struct GrantedCast {
    std::unique_ptr<ScreenCastGrant> grant;
    std::unique_ptr<PipeWireCast> cast;  // declared after the grant: closed before it
    std::optional<PixelRect> firstPicture;
};

// The portal session that the content query opened, waiting for the stream
// that will use it. A later grant replaces (and closes) an earlier one that
// nobody took.
class ScreenCastGrants {
public:
    void put(GrantedCast granted) {
        GrantedCast replaced;
        std::lock_guard<std::mutex> guard(lock_);
        replaced = std::exchange(granted_, std::move(granted));
    }
    GrantedCast take() {
        std::lock_guard<std::mutex> guard(lock_);
        return std::exchange(granted_, GrantedCast{});
    }

private:
    std::mutex lock_;
    GrantedCast granted_;  // under lock_
};

}  // namespace quill
