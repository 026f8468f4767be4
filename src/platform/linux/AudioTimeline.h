#pragma once
#include <optional>

namespace quill {

// Stamps consecutive audio chunks. Each chunk comes with a measured capture
// time of its first frame; while the measurements stay within `tolerance` of
// where the previous chunk ended, the chunks are laid end to end so the
// track has no jitter. A larger jump (a gap, a clock step) starts over at the
// measured time.
class AudioTimeline {
public:
    explicit AudioTimeline(double tolerance = kDefaultTolerance) : tolerance_(tolerance) {}

    // Time of the first frame of a chunk of `frames` frames at `sampleRate`
    // whose capture was measured at `measured`.
    double stamp(double measured, int frames, int sampleRate);
    void reset() { next_.reset(); }

    // Measurement noise of the sound server's timing information is a few
    // milliseconds; a real gap is at least one period of 10-20 ms.
    static constexpr double kDefaultTolerance = 0.008;

private:
    double tolerance_;
    std::optional<double> next_;
};

}  // namespace quill
