#pragma once

namespace quill {

// How many threads x264 gets for a picture size and frame rate: two for
// 1080p60 and the same share per pixel for other sizes, from 2 to 4. At the
// fastest preset one thread encodes a 1080p frame in about 9 ms, so two
// threads keep about three times the real-time rate in hand; more threads, on
// a busy machine, dropped more frames rather than fewer. At 3840x2160 and 60
// fps four threads kept up as well as eight and cost about a tenth less CPU
// per picture (every picture wakes each thread and waits for the slowest
// slice), at the same quality (46.09 against 46.12 dB, 1 % fewer bits). The threads share
// each picture (sliced threads, set by the encoder) rather than each taking a
// picture of their own: frame threads hold back one picture per thread, so a
// still screen would need more repeats to reach the file, and each keeps its
// own set of pictures (about 43 MB per thread at 3840x2160).
int x264ThreadsFor(int width, int height, int framesPerSecond);

}  // namespace quill
