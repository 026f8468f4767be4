#pragma once

namespace quill {

// How many threads x264 gets for a picture size and frame rate: two for
// 1080p60 and the same share per pixel for other sizes, from 2 to 8. At the
// fastest preset one thread encodes a 1080p frame in about 9 ms, so two frame
// threads keep about three times the real-time rate in hand; more threads cost
// 10 to 17 MB each at 1080p and, on a busy machine, dropped more frames rather
// than fewer.
int x264ThreadsFor(int width, int height, int framesPerSecond);

// Whether x264's threads share each picture (sliced threads) rather than each
// take a picture of their own (frame threads): for pictures larger than
// 1080p. Every frame thread keeps its own set of pictures, about 43 MB per
// thread at 3840x2160 (x264 ultrafast, 8 threads: 508 MB peak; sliced: 225 MB
// at the same CPU); 1080p and smaller keep frame threads, which cost there
// about a quarter of that and compress a little better.
bool x264SlicedThreadsFor(int width, int height);

}  // namespace quill
