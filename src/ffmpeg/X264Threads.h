#pragma once

namespace quill {

// How many threads x264 gets for a picture size and frame rate: two for
// 1080p60 and the same share per pixel for other sizes, from 2 to 8. At the
// fastest preset one thread encodes a 1080p frame in about 9 ms, so two
// threads keep about three times the real-time rate in hand; more threads, on
// a busy machine, dropped more frames rather than fewer. The threads share
// each picture (sliced threads, set by the encoder) rather than each taking a
// picture of their own: frame threads hold back one picture per thread, so a
// still screen would need more repeats to reach the file, and each keeps its
// own set of pictures (about 43 MB per thread at 3840x2160).
int x264ThreadsFor(int width, int height, int framesPerSecond);

}  // namespace quill
