#include "platform/RepeatingTimer.h"


#include "base/Deadline.h"

namespace quill {

struct RepeatingTimer::State : std::enable_shared_from_this<State> {
    SerialQueue& queue;
    const std::function<double()> handler;  // returns the seconds to the next firing
    std::atomic<bool> cancelled{false};
    std::atomic<bool> resumed{false};
    // The next deadline: written by resume before the first firing is queued,
    // afterwards only on the queue.
    SerialQueue::Clock::time_point next;

    State(SerialQueue& q, std::function<double()> h) : queue(q), handler(std::move(h)) {}

    void schedule() {
        std::weak_ptr<State> weak = shared_from_this();
        queue.asyncAt(next, [weak] {
            auto self = weak.lock();
            if (!self || self->cancelled) return;
            const double interval = self->handler();
            if (self->cancelled) return;
            self->next += delayFor(interval);
            auto now = SerialQueue::Clock::now();
            if (self->next < now) self->next = now;  // skip missed firings instead of bursting
            self->schedule();
        });
    }
};

RepeatingTimer::RepeatingTimer(SerialQueue& queue, double interval, std::function<void()> handler)
    : RepeatingTimer(queue, [interval, handler = std::move(handler)] {
          handler();
          return interval;
      }) {}

RepeatingTimer::RepeatingTimer(SerialQueue& queue, std::function<double()> handler)
    : state_(std::make_shared<State>(queue, std::move(handler))) {}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::resume() {
    if (state_->resumed.exchange(true) || state_->cancelled) return;  // one chain of firings only
    state_->next = SerialQueue::Clock::now();
    state_->schedule();
}

void RepeatingTimer::cancel() { state_->cancelled = true; }

}  // namespace quill
