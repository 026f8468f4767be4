#include "platform/RepeatingTimer.h"

namespace quill {

struct RepeatingTimer::State : std::enable_shared_from_this<State> {
    SerialQueue& queue;
    SerialQueue::Clock::duration interval;
    std::function<void()> handler;
    std::atomic<bool> cancelled{false};
    SerialQueue::Clock::time_point next;

    State(SerialQueue& q, double seconds, std::function<void()> h)
        : queue(q),
          interval(std::chrono::duration_cast<SerialQueue::Clock::duration>(std::chrono::duration<double>(seconds))),
          handler(std::move(h)) {}

    void schedule() {
        std::weak_ptr<State> weak = shared_from_this();
        queue.asyncAt(next, [weak] {
            auto self = weak.lock();
            if (!self || self->cancelled) return;
            self->handler();
            self->next += self->interval;
            auto now = SerialQueue::Clock::now();
            if (self->next < now) self->next = now;  // skip missed firings instead of bursting
            self->schedule();
        });
    }
};

RepeatingTimer::RepeatingTimer(SerialQueue& queue, double interval, double /*leeway*/, std::function<void()> handler)
    : state_(std::make_shared<State>(queue, interval, std::move(handler))) {}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::resume() {
    state_->next = SerialQueue::Clock::now();
    state_->schedule();
}

void RepeatingTimer::cancel() { state_->cancelled = true; }

}  // namespace quill
