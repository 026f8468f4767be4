#pragma once
#include <cstdint>

namespace quill {

// Where a chunk of audio goes on a track that already holds `placed` seconds.
struct AudioPlacement {
    int64_t silenceFrames = 0;  // silence to insert before the chunk (a gap in the source)
    int64_t skipFrames = 0;     // leading frames of the chunk to drop (before the start, or overlapping)
};

// Places a chunk of `frames` frames at `rate` whose first frame is at `time`
// seconds after the track's start. Frames before the start are always cut.
// Beyond that, the chunk's time and the track's running length may disagree by
// up to `tolerance` seconds (time-stamp jitter, clock drift) before a gap is
// filled with silence or an overlap is skipped.
AudioPlacement placeAudioChunk(double placed, double time, int64_t frames, int rate, double tolerance);

}  // namespace quill
