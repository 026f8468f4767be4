#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace quill {

// Watches the samples of one sound track on their way to its file for sound
// that never reaches it: a sample that begins later than the one before it
// ended (the sound server lost data, or the source's time stamps moved on),
// or a sample the writer could not take. Either way the writer fills the
// hole with silence, so the sound after it keeps its place on the time line,
// but the person recording should hear that some sound is missing: the
// first piece that is surely lost (a long hole, or sound the writer refused)
// gives a warning, and the pieces a line each in the log.
class SoundGaps {
public:
    // `source`: what the sound is, as the warning names it ("microphone",
    // "system"). Holes up to `tolerance` seconds are time-stamp jitter.
    explicit SoundGaps(std::string source, double tolerance = 0.005);

    // Pieces said one by one; after these, only pieces of kAlwaysSaid
    // seconds or more are.
    static constexpr int kPiecesSaid = 10;
    static constexpr double kAlwaysSaid = 0.05;
    // Holes in the stamps from this long on give the warning.
    static constexpr double kWarnedHole = 0.25;

    struct Notice {
        std::string logLine;
        std::optional<std::string> warning;  // the first piece surely lost
    };

    // A sample of `frames` frames at `rate` whose first frame is at `pts`
    // (seconds); `taken` is false when the writer did not take it. Says a
    // piece lost once the sound goes on after it.
    std::optional<Notice> sample(double pts, int64_t frames, int rate, bool taken);

    int pieces() const { return pieces_; }
    double secondsLost() const { return secondsLost_; }
    // "microphone sound: 2 pieces missing, 0.083 s in all", for the log at the end.
    std::string summary() const;

private:
    std::optional<Notice> close(double at);

    std::string source_;
    double tolerance_;
    std::optional<double> first_;     // the first sample's time: where the track begins
    std::optional<double> end_;       // where the last sample ended
    std::optional<double> lostFrom_;  // the piece being lost began here
    bool refused_ = false;            // some of it was refused by the writer
    bool warned_ = false;
    int pieces_ = 0;
    double secondsLost_ = 0;
};

}  // namespace quill
