/*
 * Cuts paused spans out of a recording's picture and sound, and moves what comes after a pause
 * earlier by the paused time before it. keptFrame and keptSound read one ledger from the
 * PauseClock per call and apply the cut and the shift. PausedPictures holds the newest frame taken
 * inside a pause until release stamps it at the cut. PausedSound holds the last chunk taken while
 * paused, so that the part of it lying after a resume is written before the next chunk. The free
 * functions and both take methods pass data through unchanged while the clock has never paused.
 */
#include "platform/PauseCut.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quill {

std::optional<VideoFrame> keptFrame(const VideoFrame& frame, double hostTime, const PauseClock& pauses) {
    if (!pauses.everPaused()) return frame;
    // Read once, so contains and pausedBefore are asked of the same ledger.
    const PauseLedger ledger = pauses.ledger();
    if (ledger.contains(hostTime)) return std::nullopt;
    VideoFrame kept = frame;
    // With 3 s paused earlier, a pts of 10.0 becomes 7.0.
    kept.pts -= ledger.pausedBefore(hostTime);
    return kept;
}

std::optional<AudioSample> keptSound(const AudioSample& sample, double hostTime, const PauseClock& pauses) {
    // Without a positive rate and channel count the sample cannot be split into frames, so it
    // passes through whole.
    if (!pauses.everPaused() || sample.sampleRate <= 0 || sample.channels <= 0) return sample;
    const PauseLedger ledger = pauses.ledger();
    const auto runs = ledger.keptFrames(hostTime, sample.frames(), sample.sampleRate);
    if (runs.empty()) return std::nullopt;
    // Host time of the first kept frame: a run starting at frame 480 at 48000 Hz gives hostTime +
    // 0.01.
    const double firstKept = hostTime + double(runs.front().first) / sample.sampleRate;
    AudioSample kept;
    kept.valid = sample.valid;
    kept.sampleRate = sample.sampleRate;
    kept.channels = sample.channels;
    // The sample's own clock moves by the first kept frame's offset, then back by the pause before
    // it, so only the shift carries over.
    kept.pts = sample.pts + (firstKept - hostTime) - ledger.pausedBefore(firstKept);
    // One run covering every frame means nothing was cut, so the buffer is taken whole instead of
    // joined.
    if (runs.size() == 1 && runs.front().first == 0 && runs.front().second == sample.frames()) {
        kept.data = sample.data;
        return kept;
    }
    const auto channels = size_t(sample.channels);
    // Runs are half-open frame ranges over interleaved data: run (10, 30) with 2 channels copies
    // elements 20 up to 60.
    for (const auto& [from, to] : runs)
        kept.data.insert(kept.data.end(), sample.data.begin() + std::ptrdiff_t(size_t(from) * channels),
                         sample.data.begin() + std::ptrdiff_t(size_t(to) * channels));
    return kept;
}

}  // namespace quill

namespace quill {

std::optional<VideoFrame> PausedPictures::take(const VideoFrame& frame, double hostTime) {
    if (!pauses_.everPaused()) return frame;
    const PauseLedger ledger = pauses_.ledger();
    // hostTime - cut is the paused time before this frame.
    const double cut = ledger.recordingTime(hostTime);
    if (!ledger.contains(hostTime)) {
        // A frame outside a pause makes the held one needless and ends the window for late frames.
        held_.reset();
        released_.reset();
        VideoFrame kept = frame;
        kept.pts -= hostTime - cut;
        lastOut_ = kept.pts;
        return kept;
    }
    // Taken while paused, here after the release: just after the cut.
    if (released_ && std::fabs(cut - *released_) < 1e-6) {
        VideoFrame late = frame;
        // After a release at 12.0, late frames get 12.001, 12.002 and so on, each one after the
        // last given out.
        late.pts = std::max(lastOut_.value_or(*released_), *released_) + kLateStep;
        lastOut_ = late.pts;
        return late;
    }
    // Older than what the file shows already: left out.
    if (lastOut_ && cut <= *lastOut_) return std::nullopt;
    // Replaces any older held frame, so only the newest picture of the pause is released.
    held_ = frame;
    return std::nullopt;
}

std::optional<VideoFrame> PausedPictures::release(double recordingTime) {
    // Recorded even with nothing held, so frames still arriving from the pause go at this cut.
    released_ = recordingTime;
    if (!held_) return std::nullopt;
    VideoFrame frame = std::move(*held_);
    held_.reset();
    frame.pts = recordingTime;
    lastOut_ = recordingTime;
    return frame;
}

}  // namespace quill

namespace quill {

std::optional<PausedSound::Piece> PausedSound::keep(const AudioSample& sample, double hostTime) const {
    std::optional<AudioSample> kept = keptSound(sample, hostTime, pauses_);
    if (!kept) return std::nullopt;
    // The pts difference is the shift keptSound applied, so this is the first kept frame's host
    // time less the pause before it; hostTime when nothing was cut.
    const double recordingTime = hostTime + (kept->pts - sample.pts);
    return Piece{std::move(*kept), recordingTime};
}

std::vector<PausedSound::Piece> PausedSound::take(const AudioSample& sample, double hostTime) {
    std::vector<Piece> pieces;
    if (!pauses_.everPaused()) {
        pieces.push_back({sample, hostTime});
        return pieces;
    }
    // The held chunk is tested against the ledger as it is now, which may hold the resume that its
    // tail reaches past.
    if (held_) {
        if (auto piece = keep(held_->first, held_->second)) pieces.push_back(std::move(*piece));
        held_.reset();
    }
    if (auto piece = keep(sample, hostTime)) pieces.push_back(std::move(*piece));
    else if (pauses_.paused()) held_.emplace(sample, hostTime);
    return pieces;
}

}  // namespace quill
