/*
 * Warns once when the disk's free space, at the files' recent growth rate, will last less than a
 * set number of seconds.
 */
#include "session/DiskRunway.h"

#include <limits>

namespace quill {

double DiskRunway::secondsLeft(int64_t freeBytes, double bytesPerSecond) {
    // Written as !(x > 0) so that zero, negative and NaN rates all count as no growth.
    if (!(bytesPerSecond > 0)) return std::numeric_limits<double>::infinity();
    return double(freeBytes < 0 ? 0 : freeBytes) / bytesPerSecond;
}

bool DiskRunway::update(double now, int64_t written, int64_t freeBytes) {
    if (warned_) return false;
    readings_.emplace_back(now, written);
    // The oldest reading kept is the last one at least `window` old.
    while (readings_.size() > 2 && now - readings_[1].first >= window_) readings_.pop_front();
    const auto& [then, before] = readings_.front();
    const double span = now - then;
    if (span < minimumHistory_) return false;
    const double rate = double(written - before) / span;
    if (secondsLeft(freeBytes, rate) >= warnBelow_) return false;
    warned_ = true;
    return true;
}

}  // namespace quill
