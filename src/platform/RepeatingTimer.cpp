#include "platform/RepeatingTimer.h"


#include "base/Deadline.h"

namespace quill {

struct RepeatingTimer::State : std::enable_shared_from_this<State> {
    SerialQueue& queue;
    const SerialQueue::Clock::duration interval;
    const std::function<void()> handler;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> resumed{false};
    // The next deadline: written by resume before the first firing is queued,
    // afterwards only on the queue.
    SerialQueue::Clock::time_point next;

    State(SerialQueue& q, double seconds, std::function<void()> h)
        : queue(q), interval(delayFor(seconds)), handler(std::move(h)) {}

    void schedule() {
        std::weak_ptr<State> weak = shared_from_this();
        queue.asyncAt(next, [weak] {
            auto self = weak.lock();
            if (!self || self->cancelled) return;
            self->handler();
            if (self->cancelled) return;
            self->next += self->interval;
            auto now = SerialQueue::Clock::now();
            if (self->next < now) self->next = now;  // skip missed firings instead of bursting
            self->schedule();
        });
    }
};

RepeatingTimer::RepeatingTimer(SerialQueue& queue, double interval, std::function<void()> handler)
    : state_(std::make_shared<State>(queue, interval, std::move(handler))) {}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::resume() {
    if (state_->resumed.exchange(true) || state_->cancelled) return;  // one chain of firings only
    state_->next = SerialQueue::Clock::now();
    state_->schedule();
}

void RepeatingTimer::cancel() { state_->cancelled = true; }

}  // namespace quill
