/*
 * Keeps running counts of offered, dropped and missed frames, and returns a warning line the first
 * time the lost share reaches the threshold; after that, check returns nothing.
 */
#include "base/DropNotice.h"

#include <cstdio>

namespace quill {

std::optional<std::string> DropNotice::count(bool dropped) {
    ++offered_;
    if (dropped) ++dropped_;
    return check();
}

std::optional<std::string> DropNotice::missed(int64_t frames) {
    // Zero or negative counts change nothing.
    if (frames <= 0) return std::nullopt;
    offered_ += frames;
    missed_ += frames;
    return check();
}

std::string DropNotice::summary() const {
    char line[200];
    std::snprintf(line, sizeof line,
                  "screen capture: %lld of %lld frames lost (%lld dropped while the encoder was behind, %lld missed "
                  "while the capture was busy)",
                  static_cast<long long>(lost()), static_cast<long long>(offered_), static_cast<long long>(dropped_),
                  static_cast<long long>(missed_));
    return std::string(line);
}

std::optional<std::string> DropNotice::check() {
    const int64_t lostFrames = lost();
    // With the defaults, 60 offered frames and 1 lost: 1 is not below 0.01 × 60 = 0.6, so the line
    // is given. With 59 offered, nothing is given however many frames are lost.
    if (said_ || offered_ < minimumFrames_ || double(lostFrames) < threshold_ * double(offered_)) return std::nullopt;
    said_ = true;
    char line[240];
    std::snprintf(line, sizeof line,
                  "screen capture cannot keep up: %lld of %lld frames lost so far (%.1f %%) at %dx%d, %d fps: "
                  "%lld dropped while the encoder was behind, %lld missed while the capture was busy",
                  static_cast<long long>(lostFrames), static_cast<long long>(offered_),
                  100.0 * double(lostFrames) / double(offered_), width_, height_, fps_,
                  static_cast<long long>(dropped_), static_cast<long long>(missed_));
    return std::string(line);
}

}  // namespace quill
