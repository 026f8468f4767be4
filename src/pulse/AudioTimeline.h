#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "pulse/CycleStarts.h"

namespace quill {

// Host times of the samples of one capture stream from the sound server.
//
// The server hands over each graph cycle's data as soon as the cycle has run,
// so the first chunk of a cycle (a "head": read after a pause) arrives a
// little after its first sample's time, never before: its arrival minus its
// place in the stream, less the source's own delay, is an upper bound of the
// stream's start on the host clock, off by the time the server and this
// process took to hand it over. A low percentile of those bounds is the start.
// Times then follow from each sample's place in the stream, so they are
// contiguous by construction.
//
// The source's delay comes from the server's latency reports, which come
// seldom, lag behind, and jump (whenever the graph's buffer size changes, or
// a report is taken in the middle of a cycle). So the delay taken off the
// start is the median of the reports over the window, and a change in the
// reports alone never makes a step.
//
// When the graph runs at a larger buffer size than the stream's chunks, a
// cycle comes as several chunks; a later one read apart from the one before
// it (this thread was preempted in between) is no head of a cycle and would
// pull the start early: only heads at the place in the cycle the recent
// heads agree on (CycleStarts) count.
//
// The graph may also lose data without a word (while it changes its buffer
// size or reconnects its nodes): from then on every head is later than the
// start says. Once that has held for a while, a new run begins at the first
// late head, with the start the newest heads vouch for. Lost data shows in
// the arrivals themselves: heads that are late only by what the reports say
// (a report dropped, the arrivals did not move) prove nothing. Heads also
// come late when this process or the server got no processor time: then the
// backlog is read in a burst whose pieces look like late heads, and the heads
// after it are as early as before. So the evidence of lost data is counted on
// the host clock, not in stream (a burst covers much stream in no time), and
// it must agree (heads late by scattered amounts prove nothing). Times are
// therefore only sure for frames some way behind the newest: `settledUntil`
// says how far (the caller holds its chunks until then). The start of a run
// moves only slowly toward newer estimates (a sound card's clock drifts
// against the host's).
class AudioTimeline {
public:
    // Chunks read less than this after the previous one belong to the same
    // hand-over (a cycle's data in several pieces).
    static constexpr double kHeadGap = 0.001;
    // How many seconds of stream the start of a run is estimated over.
    static constexpr double kWindow = 2.0;
    // Share of the heads allowed below the estimate: a rare head read in the
    // middle of a hand-over (this thread was preempted between pieces) looks
    // early and must not pull the start.
    static constexpr double kPercentile = 0.05;
    // Seconds of stream after a frame before its time counts as sure: the
    // evidence a new run needs.
    static constexpr double kLookahead = 0.25;
    // A stream's first heads can all come late: the process is busy starting
    // its capture. So the first run's start follows its best evidence freely
    // until this many seconds of stream have come (after that, late heads
    // only pull the start at kSlew). Chunks are not held that long (a killed
    // recording would lose them, and the host expects sound within a fraction
    // of a second): the times of the first ones may still move by what the
    // evidence corrects, once, toward the truth.
    static constexpr double kFirstEvidence = 1.5;
    // Heads all this much later than the start, arriving over half of
    // kLookahead on the host clock and covering as much stream: data was lost.
    static constexpr double kLost = 0.004;
    // ...and a quarter of them at most this much later than the newest
    // heads' start.
    static constexpr double kAgree = 0.002;
    // How fast the start of a run may move: seconds per second of stream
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
        double raw;      // arrival minus place in the stream
        double latency;  // the source's delay, as last reported
        double arrival;  // when it was read
        double start() const { return raw - latency; }  // the start this head vouches for
    };
    struct Run {
        int64_t from;  // first stream index of the run
        double start;  // host time of stream index 0, for this run
    };
    using HeadIt = std::deque<Head>::const_iterator;
    // Low percentile of the heads' starts (or raw bounds) in [from, to).
    static double percentile(HeadIt from, HeadIt to, bool raw);
    // The start the current run's heads vouch for, with the delay the reports
    // agree on.
    double estimate() const;
    void findLostData();

    int sampleRate_;
    int64_t next_ = 0;  // stream index of the next frame
    std::optional<double> lastArrival_;
    std::deque<Head> heads_;  // of the current run only, the last kWindow seconds
    CycleStarts cycleStarts_;
    std::vector<Run> runs_;
};

}  // namespace quill
