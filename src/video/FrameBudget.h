#pragma once
#include <cstddef>

namespace quill {

// The bytes of one NV12 picture of a size (chroma rounded up for odd sizes).
size_t nv12Bytes(int width, int height);

// How many NV12 pictures of a size may wait in a queue that holds at most
// `budgetBytes`: never fewer than two (one being encoded, one waiting), never
// more than `most`. A 1080p queue keeps its frames of slack; a 4K one keeps
// the same bytes, so a slow encoder costs dropped frames, not memory.
int picturesWithin(size_t budgetBytes, int width, int height, int most);

// Pictures that changes on a still screen go through: the one being built,
// one on its way to the encoder, and the last one, which the writer holds to
// repeat.
constexpr size_t kPicturesForChanges = 4;

// How many of a capture's `pictures` pictures of a size to make before it
// starts. A fresh picture's pages cost page faults when first touched (about
// 3 ms per MB on a virtual machine: 40 ms for a 4K picture, 10 ms for a 1080p
// one, and on a busy machine the thread that takes them waits for the
// processor meanwhile: a change on a still screen was grabbed 50-120 ms late
// while the capture made the picture for it). From 2560x1440 on all are made
// ahead; smaller sizes make the first kPicturesForChanges, and any more (for
// content that keeps changing while the encoder is behind) when first needed.
size_t picturesMadeAhead(int width, int height, size_t pictures);

}  // namespace quill
