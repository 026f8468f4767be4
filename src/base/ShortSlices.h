#pragma once
#include <chrono>

namespace quill {

// Asks the scheduler to run the calling thread in short slices: on Linux 6.12
// and later (EEVDF) a thread with a shorter slice than the one running gets
// the processor as soon as it wakes up, rather than after the running thread's
// slice, at its own priority and without any privilege. A thread that sleeps
// between short bursts of work (the screen capture) then starts its work on
// time on a machine whose every core is busy. Older kernels ignore the request.
// Returns false, with errno set, when the kernel refused it.
bool askForShortSlices(std::chrono::microseconds slice);

}  // namespace quill
