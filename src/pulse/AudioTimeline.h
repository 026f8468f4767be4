#pragma once
#include <cstdint>
#include <deque>
#include <optional>

namespace quill {

// Host times of the samples of one capture stream from the sound server.
//
// The server hands over each graph cycle's data as soon as the cycle has run,
// so the first chunk of a cycle (a "head": read after a pause) arrives a
// little after its first sample's time, never before: its arrival minus its
// place in the stream is an upper bound of the stream's start on the host
// clock, off by the time the server and this process took to hand it over.
// A low percentile of those bounds over the last seconds is the start. Times
// then follow from each sample's place in the stream, so they are contiguous
// by construction: the server's latency reports (which lag a cycle behind and
// jump whenever the graph's buffer size changes) are not used.
//
// Until the stream has run a short while there are too few heads for a sure
// start, so `settled` is false and the caller holds its chunks back. After
// that, the start only moves slowly toward newer estimates (a sound card's
// clock drifts against the host's); an estimate far off (the server dropped
// data without saying so) moves it at once.
class AudioTimeline {
public:
    // Chunks read less than this after the previous one belong to the same
    // hand-over (a cycle's data in several pieces).
    static constexpr double kHeadGap = 0.001;
    // How many seconds of stream the start is estimated over.
    static constexpr double kWindow = 2.0;
    // Share of the heads allowed below the estimate: a rare head read in the
    // middle of a hand-over (this thread was preempted between pieces) looks
    // early and must not pull the start.
    static constexpr double kPercentile = 0.05;
    // Stream seconds before the start counts as known.
    static constexpr double kSettle = 0.25;
    // How fast a settled start may move: seconds per second of stream (more
    // than any sound card's clock drift, far below anything audible).
    static constexpr double kSlew = 0.001;
    // An estimate this far from the start in use replaces it at once.
    static constexpr double kResync = 0.1;

    explicit AudioTimeline(int sampleRate) : sampleRate_(sampleRate) {}

    // Notes a chunk of `frames` frames read at host time `arrival`, whose
    // data the source captured `latency` seconds before the server handed it
    // on (0 for a sink's monitor). Returns the stream index of its first frame.
    int64_t observe(double arrival, int frames, double latency);
    // Frames the server reported as lost (a hole in the stream).
    void skip(int frames) { next_ += frames; }
    // Whether the start is known; before, timeOf has no answer.
    bool settled() const { return start_.has_value(); }
    // Host time of the frame at stream index `frame`.
    double timeOf(int64_t frame) const { return *start_ + double(frame) / sampleRate_; }

private:
    struct Head {
        int64_t frame;
        double start;  // the start this head vouches for
    };
    double estimate() const;

    int sampleRate_;
    int64_t next_ = 0;  // stream index of the next frame
    std::optional<double> lastArrival_;
    std::deque<Head> heads_;
    std::optional<double> start_;  // host time of stream index 0
};

}  // namespace quill
