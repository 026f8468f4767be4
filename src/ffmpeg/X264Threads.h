#pragma once

namespace quill {

// How many threads x264 gets for a picture size and frame rate: two for
// 1080p60 and the same share per pixel for other sizes, from 2 to 8. At the
// fastest preset one thread encodes a 1080p frame in about 9 ms, so two frame
// threads keep about three times the real-time rate in hand; more threads cost
// 10 to 17 MB each at 1080p and, on a busy machine, dropped more frames rather
// than fewer.
int x264ThreadsFor(int width, int height, int framesPerSecond);

}  // namespace quill
