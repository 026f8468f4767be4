#pragma once
#include <optional>
#include <utility>
#include <vector>

#include "base/PauseClock.h"
#include "platform/MediaSample.h"

namespace quill {

// What of a sample a track's file takes while a recording pauses: nothing
// inside a pause, and what comes after a pause moved earlier by the pauses
// before it, so each file runs on without a gap. `hostTime` is the host time
// of the sample's first frame (its `pts` may be on a clock of its own: only
// the shift carries over).

// The frame as written, or nothing when it was presented inside a pause.
std::optional<VideoFrame> keptFrame(const VideoFrame& frame, double hostTime, const PauseClock& pauses);

// The sound as written: the frames inside a pause cut out (to the frame at
// its begin and its end), the rest joined and stamped where its first kept
// frame goes; nothing when every frame was inside a pause.
std::optional<AudioSample> keptSound(const AudioSample& sample, double hostTime, const PauseClock& pauses);

}  // namespace quill

namespace quill {

// The frames of one video track on their way through the pauses: a frame
// inside a pause is held rather than dropped, the newest in place of older
// ones, and released where the pause was cut out once the recording has
// resumed: a source that sends pictures only when they change (a screen) may
// send none after the resume, and the file must show the picture as it is
// then, not as it was before the pause. Frames come in the order they were
// taken, so a frame taken after the resume makes the held one needless; the
// recorder releases it a moment after the resume (`release`), once the
// frames taken while paused and still on their way have come. One that comes
// later still shows at the cut, just after the released one, until a frame
// taken after the resume has been written. Used on one thread (the track's
// queue).
class PausedPictures {
public:
    // Late frames follow each other at the cut this far apart.
    static constexpr double kLateStep = 0.001;

    explicit PausedPictures(const PauseClock& pauses) : pauses_(pauses) {}

    // The frame as written (see keptFrame, or a late one at the cut), or
    // nothing when it is held or left out.
    std::optional<VideoFrame> take(const VideoFrame& frame, double hostTime);
    // The held picture stamped at `recordingTime` (where the last pause was
    // cut out), once; nothing when none is held.
    std::optional<VideoFrame> release(double recordingTime);

private:
    const PauseClock& pauses_;
    std::optional<VideoFrame> held_;
    std::optional<double> lastOut_;   // where the last frame given out was stamped
    std::optional<double> released_;  // the cut of the last release, until a frame after it is given out
};

}  // namespace quill

namespace quill {

// The sound of one track on its way through the pauses. A chunk is stamped
// when it arrives, and its last frames may lie a little after that: one that
// comes while paused may reach past a resume that comes just after it. So
// the last chunk that came while paused is kept until the next one, and then
// what of it lies after the resume is written before that one. Used on one
// thread (the track's queue).
class PausedSound {
public:
    struct Piece {
        AudioSample sound;     // as written (see keptSound)
        double recordingTime;  // its first frame's time on the recording's time line
    };

    explicit PausedSound(const PauseClock& pauses) : pauses_(pauses) {}

    // What the file takes of the chunk kept before this one and of this one
    // (its first frame at host time `hostTime`), in order.
    std::vector<Piece> take(const AudioSample& sample, double hostTime);

private:
    std::optional<Piece> keep(const AudioSample& sample, double hostTime) const;

    const PauseClock& pauses_;
    std::optional<std::pair<AudioSample, double>> held_;  // the last chunk that came while paused, its host time
};

}  // namespace quill
