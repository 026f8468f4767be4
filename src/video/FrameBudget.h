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

// How many of a capture's `pictures` pictures of a size to make before it
// starts. A fresh picture's pages cost page faults when first touched (about
// 3 ms per MB on a virtual machine: 40 ms for a 4K picture, 10 ms for a 1080p
// one); from 2560x1440 on (18 ms) that is longer than a frame at 60 fps, and
// a capture making one would miss frames, so all are made ahead. Smaller ones
// are made when first needed, so that a still screen holds only what it uses.
size_t picturesMadeAhead(int width, int height, size_t pictures);

}  // namespace quill
