#pragma once
#include <chrono>
#include <functional>

namespace quill {

// The process-wide concurrent queue: a small pool of worker threads for
// time-outs, short blocking waits and device start-up. Work may run in
// parallel; nothing orders it. The pool lives as long as the process.
namespace ConcurrentQueue {

using Work = std::function<void()>;

void async(Work work);
void asyncAfter(double seconds, Work work);

}  // namespace ConcurrentQueue

}  // namespace quill
