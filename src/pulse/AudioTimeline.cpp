#include "pulse/AudioTimeline.h"

#include <algorithm>
#include <vector>

namespace quill {

int64_t AudioTimeline::observe(double arrival, int frames, double latency) {
    const int64_t first = next_;
    const bool head = !lastArrival_ || arrival - *lastArrival_ >= kHeadGap;
    lastArrival_ = arrival;
    next_ += frames;
    if (!head) return first;
    heads_.push_back({first, arrival - latency - double(first) / sampleRate_});
    const auto window = static_cast<int64_t>(kWindow * sampleRate_);
    while (heads_.front().frame < first - window) heads_.pop_front();

    const double target = percentile();
    if (!start_ || double(next_) / sampleRate_ < kFirstEvidence) {
        start_ = target;
    } else {
        const double step = kSlew * double(frames) / sampleRate_;
        *start_ += std::clamp(target - *start_, -step, step);
    }
    return first;
}

double AudioTimeline::percentile() const {
    std::vector<double> starts;
    starts.reserve(heads_.size());
    for (const Head& head : heads_) starts.push_back(head.start);
    auto rank = static_cast<size_t>(kPercentile * double(starts.size() - 1));
    std::nth_element(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(rank), starts.end());
    return starts[rank];
}

int64_t AudioTimeline::settledUntil() const {
    if (next_ < static_cast<int64_t>(kFirstEvidence * sampleRate_)) return 0;
    return std::max<int64_t>(0, next_ - static_cast<int64_t>(kLookahead * sampleRate_));
}

std::optional<double> AudioTimeline::timeOf(int64_t frame) const {
    if (!start_) return std::nullopt;
    return *start_ + double(frame) / sampleRate_;
}

}  // namespace quill
