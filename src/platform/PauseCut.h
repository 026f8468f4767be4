#pragma once
#include <optional>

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
// ones, and released where the pause was cut out once the recording resumes:
// a source that sends pictures only when they change (a screen) may send
// none after the resume, and the file must show the picture as it is then,
// not as it was before the pause. Used on one thread (the track's queue).
class PausedPictures {
public:
    explicit PausedPictures(const PauseClock& pauses) : pauses_(pauses) {}

    // The frame as written (see keptFrame), or nothing when it is held.
    std::optional<VideoFrame> take(const VideoFrame& frame, double hostTime);
    // The held picture stamped at `recordingTime`, once; nothing when none is held.
    std::optional<VideoFrame> release(double recordingTime);

private:
    const PauseClock& pauses_;
    std::optional<VideoFrame> held_;
};

}  // namespace quill
