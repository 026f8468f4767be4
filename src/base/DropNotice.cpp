#include "base/DropNotice.h"

#include <cstdio>

namespace quill {

std::optional<std::string> DropNotice::count(bool dropped) {
    ++offered_;
    if (dropped) ++dropped_;
    if (said_ || offered_ < minimumFrames_ || double(dropped_) < threshold_ * double(offered_)) return std::nullopt;
    said_ = true;
    char line[200];
    std::snprintf(line, sizeof line,
                  "screen capture cannot keep up: %lld of %lld frames dropped so far (%.1f %%) at %dx%d, %d fps; "
                  "frames are dropped while the encoder is behind",
                  static_cast<long long>(dropped_), static_cast<long long>(offered_),
                  100.0 * double(dropped_) / double(offered_), width_, height_, fps_);
    return std::string(line);
}

}  // namespace quill
