#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace quill {

// Counts the frames a capture loop had ready and the ones it dropped because
// the consumer was still busy, and gives one line, once, when the drops show
// that the machine cannot keep up: at least `threshold` (a share) of at least
// `minimumFrames` frames dropped. Later drops only count.
class DropNotice {
public:
    DropNotice(int width, int height, int framesPerSecond, int minimumFrames = 60, double threshold = 0.01)
        : width_(width), height_(height), fps_(framesPerSecond), minimumFrames_(minimumFrames), threshold_(threshold) {}

    // One frame ready; `dropped` when it could not be handed on. The line to
    // say, the first time the figures cross the threshold.
    std::optional<std::string> count(bool dropped);

    int64_t offered() const { return offered_; }
    int64_t dropped() const { return dropped_; }

private:
    int width_, height_, fps_;
    int minimumFrames_;
    double threshold_;
    int64_t offered_ = 0;
    int64_t dropped_ = 0;
    bool said_ = false;
};

}  // namespace quill
