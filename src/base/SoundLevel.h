#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quill {

// The level a meter shows for silence, and for anything quieter.
constexpr double kSilenceDbfs = -100;

// The largest magnitude among `count` samples (0 for none); NaN and
// infinities are ignored.
float samplePeak(const float* samples, size_t count);

// A peak magnitude (1 = full scale) in dBFS, to a tenth of a decibel, never
// below kSilenceDbfs.
double peakDbfs(float peak);

// The peak of one sound track as it is captured, for meters that read it at
// their own pace. The capture side only adds each chunk's peak (a maximum
// kept in an atomic, no lock, no allocation); every reader has a slot of its
// own, which its `take` reads and empties, so a meter read ten times a second
// and one read once a second do not steal each other's peaks.
class PeakHold {
public:
    enum Reader : size_t { meter = 0, status = 1 };

    // Capture side, any thread.
    void add(const float* samples, size_t count) { addPeak(samplePeak(samples, count)); }
    void addPeak(float peak);
    // The largest peak added since this reader's last take (0 for none).
    float take(Reader reader);

private:
    // Magnitudes are never negative, so their IEEE bit patterns order as the
    // values do, and a maximum can be kept with an integer compare-and-swap.
    std::array<std::atomic<uint32_t>, 2> slots_{};
};

}  // namespace quill
