#pragma once
#include <functional>

namespace quill {

// Work for the main thread, which runs the event loop (`run`). Besides queued
// work the loop serves descriptor watches, so a window's X connection is read
// on the main thread while the window exists.
namespace MainQueue {

using Work = std::function<void()>;

void async(Work work);
void asyncAfter(double seconds, Work work);

// Main thread only: call `ready` whenever fd is readable, until removed.
void addWatch(int fd, std::function<void()> ready);
void removeWatch(int fd);

// Runs the loop on the calling thread; returns only after `quit`.
void run();
// Runs the loop until nothing is queued (tests); returns the number of items run.
int runPending();
void quit();
bool isMainThread();

}  // namespace MainQueue

}  // namespace quill
