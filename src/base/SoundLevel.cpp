/*
 * Measures sample peaks, turns them into dBFS, and keeps a running maximum per reader in atomics
 * that the capture side raises and each reader empties.
 */
#include "base/SoundLevel.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quill {

float samplePeak(const float* samples, size_t count) {
    float peak = 0;
    for (size_t i = 0; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        // False for NaN; an infinity is no level either.
        if (magnitude > peak && magnitude <= std::numeric_limits<float>::max()) peak = magnitude;
    }
    return peak;
}

double peakDbfs(float peak) {
    if (!(peak > 0)) return kSilenceDbfs;
    const double dbfs = 20 * std::log10(double(peak));
    // A peak of 1e-5 or less is -100 dBFS or below and reads as silence.
    if (dbfs <= kSilenceDbfs) return kSilenceDbfs;
    // Rounded to tenths: a peak of 0.5 is -6.0206 dBFS, shown as -6.0.
    return std::round(dbfs * 10) / 10;
}

void PeakHold::addPeak(float peak) {
    // Zero, negative and NaN peaks leave every slot as it is.
    if (!(peak > 0)) return;
    const uint32_t bits = std::bit_cast<uint32_t>(peak);
    for (auto& slot : slots_) {
        uint32_t held = slot.load(std::memory_order_relaxed);
        while (held < bits && !slot.compare_exchange_weak(held, bits, std::memory_order_relaxed)) {
        }
    }
}

float PeakHold::take(Reader reader) {
    return std::bit_cast<float>(slots_[reader].exchange(0, std::memory_order_relaxed));
}

}  // namespace quill
