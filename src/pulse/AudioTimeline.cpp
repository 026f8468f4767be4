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
    // A later piece of a cycle, read apart from the piece before it, would
    // vouch for a start too early; so would the ones taken before the cycle
    // was known.
    if (!cycleStarts_.observe(first, frames)) return first;
    if (cycleStarts_.cycle() > 0)
        std::erase_if(heads_, [this](const Head& h) { return !cycleStarts_.startsCycle(h.frame); });
    heads_.push_back({first, arrival - double(first) / sampleRate_, latency, arrival});
    const auto window = static_cast<int64_t>(kWindow * sampleRate_);
    while (heads_.front().frame < first - window) heads_.pop_front();

    if (runs_.empty()) {
        runs_.push_back({0, heads_.back().start()});
        return first;
    }
    findLostData();
    // The run's start follows its best evidence, slowly once it has some.
    Run& run = runs_.back();
    double target = estimate();
    const double evidence = runs_.size() == 1 ? kFirstEvidence : kLookahead;
    if (double(next_ - run.from) / sampleRate_ < evidence) {
        run.start = target;
    } else {
        double step = kSlew * double(frames) / sampleRate_;
        run.start += std::clamp(target - run.start, -step, step);
    }
    return first;
}

// Lost data shows as heads that all come later than the run's start says,
// from some head on, for half of kLookahead of stream and of host time (the
// other half covers the chunks after the newest head). The newest heads say
// where the stream is now; the new run begins at the first of the heads that
// agree with them, and its start is theirs.
void AudioTimeline::findLostData() {
    const Run& run = runs_.back();
    const auto span = static_cast<int64_t>(kLookahead / 2 * sampleRate_);
    const int64_t newest = heads_.back().frame;
    auto recent = std::find_if(heads_.begin(), heads_.end(), [&](const Head& h) { return h.frame >= newest - span; });
    const double now = percentile(recent, heads_.end(), false);
    if (now - run.start <= kLost) return;
    auto boundary = heads_.end();
    for (auto it = heads_.end(); it != heads_.begin();) {
        --it;
        if (it->start() - run.start <= kLost || it->start() < now - kAgree) break;
        boundary = it;
    }
    if (boundary == heads_.end() || newest - boundary->frame < span ||
        heads_.back().arrival - boundary->arrival < kLookahead / 2)
        return;
    // After a loss the late heads agree with each other as closely as heads
    // ever do; heads that are late because this process got no processor
    // time (an overloaded machine) scatter, and prove nothing.
    std::vector<double> late;
    for (auto it = boundary; it != heads_.end(); ++it) late.push_back(it->start());
    auto quarter = late.begin() + static_cast<std::ptrdiff_t>(late.size() / 4);
    std::nth_element(late.begin(), quarter, late.end());
    if (*quarter - now > kAgree) return;
    // The arrivals themselves must have moved: heads late only because the
    // reported delay dropped (the report lagged, or jumped) lost nothing.
    if (boundary != heads_.begin() &&
        percentile(recent, heads_.end(), true) - percentile(heads_.begin(), boundary, true) <= kLost)
        return;
    runs_.push_back({boundary->frame, now});
    heads_.erase(heads_.begin(), boundary);
}

double AudioTimeline::percentile(HeadIt from, HeadIt to, bool raw) {
    std::vector<double> values;
    for (auto it = from; it != to; ++it) values.push_back(raw ? it->raw : it->start());
    auto rank = static_cast<size_t>(kPercentile * double(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
    return values[rank];
}

double AudioTimeline::estimate() const {
    std::vector<double> latencies;
    for (const Head& h : heads_) latencies.push_back(h.latency);
    auto middle = latencies.begin() + static_cast<std::ptrdiff_t>(latencies.size() / 2);
    std::nth_element(latencies.begin(), middle, latencies.end());
    return percentile(heads_.begin(), heads_.end(), true) - *middle;
}

int64_t AudioTimeline::settledUntil() const {
    return std::max<int64_t>(0, next_ - static_cast<int64_t>(kLookahead * sampleRate_));
}

std::optional<double> AudioTimeline::timeOf(int64_t frame) const {
    if (runs_.empty()) return std::nullopt;
    auto run = std::find_if(runs_.rbegin(), runs_.rend(), [frame](const Run& r) { return r.from <= frame; });
    double start = run == runs_.rend() ? runs_.front().start : run->start;
    return start + double(frame) / sampleRate_;
}

}  // namespace quill
