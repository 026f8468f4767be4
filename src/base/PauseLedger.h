#pragma once
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace quill {

// The pauses of one recording as spans of host time, and what they do to the
// recording's time line: everything inside a pause is left out, and
// everything after one moves earlier by its length, so the files run on
// without a gap. A pause lasts from the host time it began at up to (not
// including) the time it ended at; the last one may still be open.
class PauseLedger {
public:
    static constexpr double kOpen = std::numeric_limits<double>::infinity();

    struct Span {
        double begin = 0;
        double end = kOpen;  // kOpen while it lasts
        bool operator==(const Span&) const = default;
    };
    // A pause as the manifest gives it: where it is on the recording's time
    // line (seconds from the start, pauses already cut) and how many host
    // seconds it left out.
    struct Mark {
        double at = 0;
        double length = 0;
        bool operator==(const Mark&) const = default;
    };

    // A pause from `at` on; false (and nothing changes) while paused, or at a
    // time before the last pause ended.
    bool pause(double at);
    // Ends the open pause at `at` (not before it began); false when not paused.
    bool resume(double at);
    bool paused() const { return !spans_.empty() && spans_.back().end == kOpen; }
    bool empty() const { return spans_.empty(); }
    const std::vector<Span>& spans() const { return spans_; }

    // Whether host time `t` lies inside a pause.
    bool contains(double t) const;
    // Host seconds left out before `t`; a pause `t` is in counts up to `t`.
    double pausedBefore(double t) const;
    // `t` with the pauses before it taken out: the time line the files are
    // written on. It stands still while paused.
    double recordingTime(double t) const { return t - pausedBefore(t); }

    // Of `frames` frames at `rate` whose first is at host time `start` (frame
    // i at start + i / rate), the runs [first, end) of frame indexes that lie
    // outside every pause, in order. The cut falls on the first frame at or
    // after a pause's begin and its end.
    std::vector<std::pair<int64_t, int64_t>> keptFrames(double start, int64_t frames, int rate) const;

    // Every pause up to host time `stop` (an open one, or one reaching past
    // it, ends there), placed on the recording's time line that starts at
    // host time `start`. Pauses of no length are left out.
    std::vector<Mark> marks(double start, double stop) const;

private:
    std::vector<Span> spans_;  // in order, not overlapping
};

}  // namespace quill
