#include "base/SoundGaps.h"

#include <cstdio>
#include <utility>

namespace quill {
namespace {

std::string seconds(double value, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

SoundGaps::SoundGaps(std::string source, double tolerance) : source_(std::move(source)), tolerance_(tolerance) {}

std::optional<SoundGaps::Notice> SoundGaps::sample(double pts, int64_t frames, int rate, bool taken) {
    if (rate <= 0 || frames <= 0) return std::nullopt;
    if (!first_) first_ = pts;
    const double end = pts + double(frames) / rate;
    if (end_ && pts - *end_ > tolerance_ && !lostFrom_) lostFrom_ = *end_;
    std::optional<Notice> notice;
    if (!taken) {
        if (!lostFrom_) lostFrom_ = pts;
        refused_ = true;
    } else if (lostFrom_) {
        notice = close(pts);
    }
    if (!end_ || end > *end_) end_ = end;
    return notice;
}

std::optional<SoundGaps::Notice> SoundGaps::close(double at) {
    const double length = at - *lostFrom_;
    const double into = *lostFrom_ - *first_;
    const bool refused = std::exchange(refused_, false);
    lostFrom_.reset();
    if (length <= tolerance_) return std::nullopt;
    ++pieces_;
    secondsLost_ += length;
    // A busy machine can lose a few milliseconds many times a minute: past
    // the first few, only pieces long enough to hear get a line of their own
    // (the summary counts them all), so the log stays small.
    if (pieces_ > kPiecesSaid && length < kAlwaysSaid) return std::nullopt;
    Notice notice;
    notice.logLine = source_ + " sound: " + seconds(length, "%.3f") + " s missing at " + seconds(into, "%.2f") +
                     " s into the track (" + (refused ? "the writer was too far behind to take it" : "it never came") +
                     "; filled with silence)";
    // A hole in the stamps shorter than kWarnedHole is as likely the
    // source's times being set right (a few milliseconds while a stream
    // settles, tens when the sound server changes its buffer size) as sound
    // lost: the person recording hears once of the first longer hole, or of
    // any sound the writer could not take.
    if (!warned_ && (refused || length >= kWarnedHole)) {
        warned_ = true;
        notice.warning = "Some " + source_ + " sound is missing from the recording (" + seconds(length, "%.2f") +
                         " s at " + seconds(into, "%.1f") + " s); silence takes its place.";
    }
    return notice;
}

std::string SoundGaps::summary() const {
    return source_ + " sound: " + std::to_string(pieces_) + (pieces_ == 1 ? " piece" : " pieces") +
           " missing, " + seconds(secondsLost_, "%.3f") + " s in all";
}

}  // namespace quill
