#pragma once
#include <optional>

namespace quill {

// Presentation times for a stream of contiguous audio chunks. Each chunk comes
// with an estimate of when its first sample was captured, taken from the
// sound server's timing and off by a millisecond or two either way. Chunks are
// placed one after the other (start = end of the previous chunk) and pulled a
// little toward their estimates, so the times neither jitter nor drift away
// from the host clock; an estimate that is far off (the server dropped data,
// the stream restarted) starts a new run at that estimate.
class AudioTimeline {
public:
    // Farther than this from the expected start, a chunk starts a new run.
    static constexpr double kResyncThreshold = 0.020;
    // Share of the difference between estimate and expected start that each
    // chunk takes over.
    static constexpr double kPull = 0.05;

    explicit AudioTimeline(int sampleRate) : sampleRate_(sampleRate) {}

    // The time of a chunk of `frames` frames whose first sample was captured
    // at about `estimate` (host seconds).
    double place(double estimate, int frames);
    // Accounts for frames the server reported as lost (a hole in the stream).
    void skip(int frames);

private:
    int sampleRate_;
    std::optional<double> next_;  // expected start of the next chunk
};

}  // namespace quill
