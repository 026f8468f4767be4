#pragma once

namespace quill {

// Hands the heap memory that is free back to the system. The capture's
// threads allocate and free pictures, packets and sound chunks all the time,
// each thread in its own malloc arena; glibc keeps what they free for reuse
// and returns only the top of a heap, so the resident size of a long
// recording creeps up in steps while the memory in use stays flat. Returns
// whether any memory went back.
bool releaseFreeMemory();

}  // namespace quill
