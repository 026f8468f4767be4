#include "platform/PauseCut.h"

#include <cstddef>

namespace quill {

std::optional<VideoFrame> keptFrame(const VideoFrame& frame, double hostTime, const PauseClock& pauses) {
    if (!pauses.everPaused()) return frame;
    const PauseLedger ledger = pauses.ledger();
    if (ledger.contains(hostTime)) return std::nullopt;
    VideoFrame kept = frame;
    kept.pts -= ledger.pausedBefore(hostTime);
    return kept;
}

std::optional<AudioSample> keptSound(const AudioSample& sample, double hostTime, const PauseClock& pauses) {
    if (!pauses.everPaused() || sample.sampleRate <= 0 || sample.channels <= 0) return sample;
    const PauseLedger ledger = pauses.ledger();
    const auto runs = ledger.keptFrames(hostTime, sample.frames(), sample.sampleRate);
    if (runs.empty()) return std::nullopt;
    const double firstKept = hostTime + double(runs.front().first) / sample.sampleRate;
    AudioSample kept;
    kept.valid = sample.valid;
    kept.sampleRate = sample.sampleRate;
    kept.channels = sample.channels;
    kept.pts = sample.pts + (firstKept - hostTime) - ledger.pausedBefore(firstKept);
    if (runs.size() == 1 && runs.front().first == 0 && runs.front().second == sample.frames()) {
        kept.data = sample.data;
        return kept;
    }
    const auto channels = size_t(sample.channels);
    for (const auto& [from, to] : runs)
        kept.data.insert(kept.data.end(), sample.data.begin() + std::ptrdiff_t(size_t(from) * channels),
                         sample.data.begin() + std::ptrdiff_t(size_t(to) * channels));
    return kept;
}

}  // namespace quill

namespace quill {

std::optional<VideoFrame> PausedPictures::take(const VideoFrame& frame, double hostTime) {
    std::optional<VideoFrame> kept = keptFrame(frame, hostTime, pauses_);
    if (kept) held_.reset();
    else held_ = frame;
    return kept;
}

std::optional<VideoFrame> PausedPictures::release(double recordingTime) {
    if (!held_) return std::nullopt;
    VideoFrame frame = std::move(*held_);
    held_.reset();
    frame.pts = recordingTime;
    return frame;
}

}  // namespace quill
