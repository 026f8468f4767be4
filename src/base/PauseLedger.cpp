/*
 * Keeps the pauses as an ordered list of host-time spans: pause appends an open span, resume
 * closes the last one, and each question scans the list in order.
 */
#include "base/PauseLedger.h"

#include <algorithm>
#include <cmath>

namespace quill {

bool PauseLedger::pause(double at) {
    if (paused() || !std::isfinite(at)) return false;
    // Refuses a pause beginning inside the last closed span, which keeps the spans in order and
    // not overlapping.
    if (!spans_.empty() && at < spans_.back().end) return false;
    spans_.push_back({at, kOpen});
    return true;
}

bool PauseLedger::resume(double at) {
    if (!paused() || !std::isfinite(at)) return false;
    // A resume earlier than its pause began gives a span of no length rather than a negative one.
    spans_.back().end = std::max(at, spans_.back().begin);
    return true;
}

bool PauseLedger::contains(double t) const {
    for (const Span& span : spans_)
        if (t >= span.begin && t < span.end) return true;
    return false;
}

double PauseLedger::pausedBefore(double t) const {
    double total = 0;
    for (const Span& span : spans_) {
        // Spans are in order, so the first at or after t ends the scan; an open span adds t minus
        // its begin.
        if (span.begin >= t) break;
        total += std::min(t, span.end) - span.begin;
    }
    return total;
}

std::vector<std::pair<int64_t, int64_t>> PauseLedger::keptFrames(double start, int64_t frames, int rate) const {
    std::vector<std::pair<int64_t, int64_t>> kept;
    if (frames <= 0 || rate <= 0) return kept;
    // The index of the first frame at or after host time t, within [0, frames].
    auto firstAtOrAfter = [&](double t) -> int64_t {
        // The small subtraction keeps a time landing exactly on a frame from rounding past it:
        // start 10, rate 30, t 10.5 gives 15 exactly, so frame 15.
        const double place = std::ceil((t - start) * rate - 1e-9);
        if (place <= 0) return 0;
        if (place >= double(frames)) return frames;
        return int64_t(place);
    };
    int64_t from = 0;
    for (const Span& span : spans_) {
        const int64_t begin = firstAtOrAfter(span.begin);
        const int64_t end = span.end == kOpen ? frames : firstAtOrAfter(span.end);
        if (end <= from) continue;
        // For example start 0, rate 10, 50 frames and a pause [1.0, 2.0) cut at frames 10 and 20,
        // keeping [0, 10) and [20, 50).
        if (begin > from) kept.emplace_back(from, begin);
        from = std::max(from, end);
        if (from >= frames) break;
    }
    if (from < frames) kept.emplace_back(from, frames);
    return kept;
}

std::vector<PauseLedger::Mark> PauseLedger::marks(double start, double stop) const {
    std::vector<Mark> marks;
    for (const Span& span : spans_) {
        if (span.begin >= stop) break;
        const double begin = std::max(span.begin, start);
        const double length = std::min(span.end, stop) - begin;
        if (length <= 0) continue;
        marks.push_back({recordingTime(begin) - start, length});
    }
    return marks;
}

}  // namespace quill
