#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace quill {

// Counts the frames a capture loop owed and the ones that never went out,
// and gives one line, once, when the losses show that the machine cannot keep
// up: at least `threshold` (a share) of at least `minimumFrames` frames lost.
// A frame is lost in two ways: it was ready but the consumer was still busy
// (dropped), or its time passed while the picture was changing and the
// capture itself was busy or late (missed). Later losses only count.
class DropNotice {
public:
    DropNotice(int width, int height, int framesPerSecond, int minimumFrames = 60, double threshold = 0.01)
        : width_(width), height_(height), fps_(framesPerSecond), minimumFrames_(minimumFrames), threshold_(threshold) {}

    // One frame ready; `dropped` when it could not be handed on. The line to
    // say, the first time the figures cross the threshold.
    std::optional<std::string> count(bool dropped);
    // `frames` frame times that passed without a frame although the picture
    // changed. The line to say, as count() gives it.
    std::optional<std::string> missed(int64_t frames);

    // The figures so far, for the end of a capture.
    std::string summary() const;

    int64_t offered() const { return offered_; }
    int64_t dropped() const { return dropped_; }
    int64_t missedFrames() const { return missed_; }
    int64_t lost() const { return dropped_ + missed_; }

private:
    std::optional<std::string> check();

    int width_, height_, fps_;
    int minimumFrames_;
    double threshold_;
    int64_t offered_ = 0;
    int64_t dropped_ = 0;
    int64_t missed_ = 0;
    bool said_ = false;
};

}  // namespace quill
