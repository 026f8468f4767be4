#pragma once
#include <cstdint>
#include <deque>
#include <utility>

namespace quill {

// How long the free space of the output directory's file system lasts at the
// rate the recording's files grow, and whether that has fallen below a
// limit: said once per recording. The rate is the growth over the last
// `window` seconds (at least `minimumHistory` seconds of figures are needed
// before anything is said), so a short burst neither hides nor fakes a
// filling disk.
class DiskRunway {
public:
    explicit DiskRunway(double warnBelowSeconds = 300, double window = 10, double minimumHistory = 2)
        : warnBelow_(warnBelowSeconds), window_(window), minimumHistory_(minimumHistory) {}

    // One reading at host time `now`: the bytes the files hold and the bytes
    // still free. True exactly once: at the first reading whose estimate is
    // under the limit.
    bool update(double now, int64_t written, int64_t freeBytes);

    // Seconds the free space lasts at `bytesPerSecond`; infinite when the
    // files do not grow.
    static double secondsLeft(int64_t freeBytes, double bytesPerSecond);

private:
    double warnBelow_;
    double window_;
    double minimumHistory_;
    std::deque<std::pair<double, int64_t>> readings_;  // (time, written), oldest first
    bool warned_ = false;
};

}  // namespace quill
