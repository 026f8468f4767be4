/*
 * Keeps the stream indices of the last kRecent heads and, after each new one, works out afresh the
 * buffer size and offset they agree on; startsCycle tests a head against that pair, and every head
 * passes while cycle_ is 0.
 */
#include "pulse/CycleStarts.h"

#include <algorithm>
#include <cstddef>
#include <map>

namespace quill {

bool CycleStarts::observe(int64_t frame, int64_t frames) {
    recent_.push_back(frame);
    if (recent_.size() > std::size_t(kRecent)) recent_.pop_front();
    judge(frames);
    return startsCycle(frame);
}

void CycleStarts::judge(int64_t chunk) {
    cycle_ = offset_ = 0;
    if (recent_.size() < std::size_t(kEnough) || chunk <= 0) return;
    const double heads = double(recent_.size());
    double half = 1.0;  // the share at half the size: at one chunk every head is at the same place
    for (int64_t chunks = 2; chunks <= kLargest; chunks *= 2) {
        const int64_t size = chunks * chunk;
        std::map<int64_t, int> counts;
        int best = 0;
        int64_t offset = 0;
        for (int64_t frame : recent_) {
            int count = ++counts[frame % size];
            if (count > best) {
                best = count;
                offset = frame % size;
            }
        }
        const double share = double(best) / heads;
        // Example: 80% of heads share one place at 4 chunks and 40% at 8; 0.40 passes 2/8 but not
        // 0.75 × 0.80, so 4 chunks stays the cycle.
        if (share >= std::min(0.75, 2.0 / double(chunks)) && share >= 0.75 * half) {
            cycle_ = size;
            offset_ = offset;
        }
        half = share;
    }
}

}  // namespace quill
