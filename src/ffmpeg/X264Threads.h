#pragma once

namespace quill {

// How many threads x264 gets for a picture size and frame rate: one per
// 1080p60 worth of pixels (rounded up), from 1 to 4. At the fastest preset one
// thread codes a 1080p picture of scrolling text in 5 to 8 ms, so one thread
// keeps up with 1080p60 with about half of each frame time in hand. A second
// thread is woken for every picture, waits for the slowest slice and codes its
// rows with a context of its own: at 1080p60 one thread used 3 to 18 % less
// CPU than two for the same pictures (18 % for x264 alone on recorded
// scrolling text, 47.01 dB either way, 0.5 % fewer bits), and at 2560x1440 on
// two busy cores the recorder used 15 % less CPU with two threads than with
// four. At 3840x2160 and 60 fps four threads kept up as well as eight and cost about a
// tenth less CPU per picture, at the same quality (46.09 against 46.12 dB, 1 %
// fewer bits). The threads share each picture (sliced threads, set by the
// encoder) rather than each taking a picture of their own: frame threads hold
// back one picture per thread, so a still screen would need more repeats to
// reach the file, and each keeps its own set of pictures (about 43 MB per
// thread at 3840x2160).
int x264ThreadsFor(int width, int height, int framesPerSecond);

// The most threads an encoder that falls behind may go up to (it starts at
// x264ThreadsFor): the processors this process may run on, `processors`
// given or, when 0, as sched_getaffinity says, at most 16. On a slow or busy
// machine 4 threads kept 59-62 % of a 4K60 recording's frames where
// ffmpeg's x264 with one thread per processor and a half kept 90 %.
int x264ThreadsMost(int processors = 0);

}  // namespace quill
