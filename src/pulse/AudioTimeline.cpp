#include "pulse/AudioTimeline.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quill {

int64_t AudioTimeline::observe(double arrival, int frames, double latency) {
    const int64_t first = next_;
    const bool head = !lastArrival_ || arrival - *lastArrival_ >= kHeadGap;
    lastArrival_ = arrival;
    next_ += frames;
    if (head) heads_.push_back({first, arrival - latency - double(first) / sampleRate_});
    const auto window = static_cast<int64_t>(kWindow * sampleRate_);
    while (!heads_.empty() && heads_.front().frame < first - window) heads_.pop_front();
    if (heads_.empty()) return first;

    double target = estimate();
    if (!start_) {
        if (double(next_) / sampleRate_ >= kSettle) start_ = target;
    } else if (std::fabs(target - *start_) > kResync) {
        start_ = target;
    } else {
        double step = kSlew * double(frames) / sampleRate_;
        *start_ += std::clamp(target - *start_, -step, step);
    }
    return first;
}

double AudioTimeline::estimate() const {
    std::vector<double> starts;
    starts.reserve(heads_.size());
    for (const Head& head : heads_) starts.push_back(head.start);
    auto rank = static_cast<size_t>(kPercentile * double(starts.size() - 1));
    std::nth_element(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(rank), starts.end());
    return starts[rank];
}

}  // namespace quill
