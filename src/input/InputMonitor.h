#pragma once
#include <memory>
#include <vector>

#include "model/InputEventJSON.h"
#include "platform/InputEventSource.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"

namespace quill {

// Records mouse buttons, keys, scrolls and cursor movement during a recording,
// with times in seconds after `t0` (host clock). Buttons, keys and scrolls come
// from a global monitor installed on the main queue; cursor movement from a
// poller on the "quill.cursor" queue that records a "move" whenever the cursor
// position changed (at the rate CursorPollRate sets). The poller and the main-queue work hold the recorded state
// weakly, so nothing they do keeps it alive past the monitor.
//
// `start` and `stop` are called by one owner, once each, in that order. The
// event source must outlive every main-queue item the monitor schedules (the
// platform's source lives for the whole process).
class InputMonitor {
public:
    InputMonitor(double t0, InputEventSource& source);
    ~InputMonitor();
    InputMonitor(const InputMonitor&) = delete;
    InputMonitor& operator=(const InputMonitor&) = delete;

    // Starts the poller and schedules the monitor's installation on the main
    // queue; returns at once.
    void start();
    // The events from `t0` on, sorted by time. Cancels the poller and schedules
    // the monitor's removal on the main queue.
    std::vector<InputEventJSON> stop();

private:
    // Cancels the poller, marks the monitor stopped and schedules the removal
    // of the global monitor; fills `result` with the events from `t0` on.
    void finish(std::vector<InputEventJSON>* result = nullptr);

    struct State;
    std::shared_ptr<State> state_;
    SerialQueue pollQueue_{"quill.cursor"};
    std::unique_ptr<RepeatingTimer> poller_;  // declared after the queue: cancelled before the queue ends
};

}  // namespace quill
