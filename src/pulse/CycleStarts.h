#pragma once
#include <cstdint>
#include <deque>

namespace quill {

// Which chunks of a capture stream begin a graph cycle.
//
// The stream asks for chunks of one cycle at the smallest buffer size the
// graph runs at; when the graph runs at a larger one (another stream holds it
// there, or the configuration does), each cycle's data comes as several
// chunks at once. A chunk read apart from the one before it, because this
// thread was preempted between them, then looks like the first of a cycle but
// is not: its first frame is later in the cycle. Cycles begin at stream
// indices a whole cycle apart, so the indices of real cycle starts agree
// modulo the buffer size, and the odd ones out scatter over the rest of it.
// The buffer size is the largest multiple of the chunk (by powers of two) at
// which the commonest place of the recent heads holds twice its chance share
// (or three quarters of them) and at least three quarters of the share the
// commonest place holds at half that size: at twice the real size the real
// starts split over two places, halving it.
class CycleStarts {
public:
    // Buffer sizes tried: 2, 4, ... kLargest chunks.
    static constexpr int64_t kLargest = 16;
    // Heads needed before any is judged; until then every head counts.
    static constexpr int kEnough = 8;
    // How many recent heads the judgement rests on.
    static constexpr int kRecent = 200;

    // Notes a head (the first chunk read after a pause) of `frames` frames at
    // stream index `frame`; true when it begins a graph cycle as far as the
    // recent heads tell.
    bool observe(int64_t frame, int64_t frames);
    // Whether a head at stream index `frame` begins a cycle, as far as the
    // recent heads tell.
    bool startsCycle(int64_t frame) const { return cycle_ == 0 || frame % cycle_ == offset_; }
    // The buffer size the recent heads agree on, in frames; 0 when they agree
    // on none larger than a chunk.
    int64_t cycle() const { return cycle_; }

private:
    void judge(int64_t chunk);

    std::deque<int64_t> recent_;
    int64_t cycle_ = 0;
    int64_t offset_ = 0;
};

}  // namespace quill
