#pragma once
#include <atomic>
#include <functional>
#include <memory>

#include "platform/SerialQueue.h"

namespace quill {

// A timer source on a serial queue: fires first at once, then every
// `interval` seconds on absolute deadlines (no drift), as soon as each is due;
// or, with a handler that returns a number, that many seconds after the
// deadline of the firing that returned it.
// `cancel` stops later firings; one already running finishes. `resume` starts
// the firings once; later calls do nothing.
// A non-positive interval fires back to back. The queue must outlive the
// timer's firings.
class RepeatingTimer {
public:
    RepeatingTimer(SerialQueue& queue, double interval, std::function<void()> handler);
    RepeatingTimer(SerialQueue& queue, std::function<double()> handler);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void resume();
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quill
