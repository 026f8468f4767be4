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

}  // namespace quill
