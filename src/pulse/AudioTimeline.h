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
// A low percentile of those bounds is the start. Times then follow from each
// sample's place in the stream, so they are contiguous by construction: the
// server's latency reports (which lag a cycle behind and jump whenever the
// graph's buffer size changes) are not used.
//
// Heads only ever err late, and by the most when this process or the server
// was starved: after a stall the backlog is read in a burst whose pieces look
// like late heads, and the heads after it are as early as before. So late
// heads never move the start by a jump. The start is first settled over
// kFirstEvidence of stream (nothing counts as sure before that, so the late
// heads of a busy start-up have company), and after that moves only slowly
// toward its evidence: a sound card's clock drifting against the host's, or
// a few frames the graph lost while it changed its buffer size, are followed
// without a step.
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
    // Seconds of stream over which the start is first settled; no time is
    // sure before that.
    static constexpr double kFirstEvidence = 1.5;
    // Seconds of stream after a frame before its time counts as sure.
    static constexpr double kLookahead = 0.25;
    // How fast the start may move once settled: seconds per second of stream
    // (more than any sound card's clock drift, far below anything audible).
    static constexpr double kSlew = 0.001;

    explicit AudioTimeline(int sampleRate) : sampleRate_(sampleRate) {}

    // Notes a chunk of `frames` frames read at host time `arrival`, whose
    // data the source captured `latency` seconds before the server handed it
    // on (0 for a sink's monitor). Returns the stream index of its first frame.
    int64_t observe(double arrival, int frames, double latency);
    // Frames the server reported as lost (a hole in the stream).
    void skip(int frames) { next_ += frames; }
    // Frames before this stream index have sure times; 0 before any.
    int64_t settledUntil() const;
    // Host time of the frame at stream index `frame` (an estimate from what
    // has come so far when the frame is not settled yet; none before any chunk).
    std::optional<double> timeOf(int64_t frame) const;

private:
    struct Head {
        int64_t frame;
        double start;  // the start this head vouches for
    };
    double percentile() const;

    int sampleRate_;
    int64_t next_ = 0;  // stream index of the next frame
    std::optional<double> lastArrival_;
    std::deque<Head> heads_;  // the last kWindow seconds
    std::optional<double> start_;  // host time of stream index 0
};

}  // namespace quill
