#include "input/InputMonitor.h"

#include <mutex>
#include <optional>
#include <utility>

#include "base/HostClock.h"
#include "input/CursorPollRate.h"
#include "input/InputEventMapping.h"
#include "platform/MainQueue.h"

namespace quill {

struct InputMonitor::State {
    State(double start, InputEventSource& s) : t0(start), source(s) {}

    const double t0;
    InputEventSource& source;

    // The recorded events, the installed monitor handles and whether the
    // monitor has stopped, reachable only under the lock.
    struct Recorded {
        std::vector<InputEventJSON> events;
        std::vector<int> monitors;
        bool stopped = false;
    };
    class Guarded {
    public:
        template <typename F>
        auto with(F&& body) {
            std::lock_guard<std::mutex> guard(lock_);
            return body(recorded_);
        }

    private:
        std::mutex lock_;
        Recorded recorded_;
    } recorded;

    // Touched only on the poll queue.
    std::optional<Point> lastPosition;
    std::optional<double> lastMoved;  // host time of the last poll that found a new position

    void append(InputEventJSON event) {
        recorded.with([&](Recorded& r) { r.events.push_back(std::move(event)); });
    }

    // Returns the seconds to the next poll.
    double poll() {
        const double now = hostNow();
        std::optional<Point> position = source.cursorLocation();
        if (position && !(lastPosition && *lastPosition == *position)) {
            lastPosition = position;
            lastMoved = now;
            append(moveEvent(*position, hostNow() - t0));
        }
        return nextCursorTick(lastMoved, now);
    }

    void handle(const RawInputEvent& event) {
        if (auto record = mapInputEvent(event, source.cursorLocation(), t0)) append(std::move(*record));
    }
};

InputMonitor::InputMonitor(double t0, InputEventSource& source) : state_(std::make_shared<State>(t0, source)) {}

InputMonitor::~InputMonitor() {
    // A monitor dropped without `stop` still takes its global monitor away.
    finish();
}

void InputMonitor::start() {
    std::weak_ptr<State> weak = state_;
    poller_ = std::make_unique<RepeatingTimer>(pollQueue_, [weak] {
        auto state = weak.lock();
        return state ? state->poll() : kStillTickSeconds;
    });
    poller_->resume();

    MainQueue::async([weak] {
        auto state = weak.lock();
        if (!state) return;
        if (state->recorded.with([](State::Recorded& r) { return r.stopped; })) return;
        auto handle = state->source.addGlobalMonitor([weak](const RawInputEvent& event) {
            if (auto alive = weak.lock()) alive->handle(event);
        });
        if (!handle) return;
        // A stop that came while the monitor was being installed has already
        // taken the handle list: take this one away at once.
        bool keep = state->recorded.with([&](State::Recorded& r) {
            if (r.stopped) return false;
            r.monitors.push_back(*handle);
            return true;
        });
        if (!keep) state->source.removeMonitor(*handle);
    });
}

std::vector<InputEventJSON> InputMonitor::stop() {
    std::vector<InputEventJSON> events;
    finish(&events);
    return events;
}

void InputMonitor::finish(std::vector<InputEventJSON>* result) {
    if (poller_) {
        poller_->cancel();
        poller_.reset();
    }
    std::vector<int> monitors;
    state_->recorded.with([&](State::Recorded& r) {
        r.stopped = true;
        monitors.swap(r.monitors);
        if (result) *result = eventsFromStart(r.events);
    });
    if (!monitors.empty()) {
        MainQueue::async([&source = state_->source, monitors] {
            for (int handle : monitors) source.removeMonitor(handle);
        });
    }
}

}  // namespace quill
