#include "screen/ShareableContent.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/StopEvent.h"
#include "base/StopSignal.h"

namespace quill {
namespace {

// The one result of a query: the first of the answer and the time-out sets
// it. Shared with the completion, which may run long after the wait ended.
struct Answer {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<ShareableContentResult> result;
    // What the provider said it waits for, not yet taken by the waiter.
    std::vector<std::pair<ContentWait, double>> waits;
    bool stopRaised = false;

    void waiting(ContentWait why, double seconds) {
        std::lock_guard<std::mutex> guard(lock);
        waits.emplace_back(why, seconds);
        ready.notify_all();
    }
    void stopped() {
        std::lock_guard<std::mutex> guard(lock);
        stopRaised = true;
        ready.notify_all();
    }

    void settle(ShareableContentResult value) {
        std::lock_guard<std::mutex> guard(lock);
        if (result) return;
        result = std::move(value);
        ready.notify_all();
    }
};

// Why the desktop offers no stream, when the error says that; none for any
// other error, which is the query's failure.
std::optional<std::string> noStreamReason(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const NoStreamOffered& answer) {
        return answer.what();
    } catch (...) {
        return std::nullopt;
    }
}

ShareableContentResult resultOf(std::optional<ShareableContent> content, std::exception_ptr error) {
    if (error) {
        if (auto reason = noStreamReason(error)) return {ContentOutcome::noContent, std::nullopt, nullptr, reason};
        return {ContentOutcome::failed, std::nullopt, error};
    }
    if (content) return {ContentOutcome::content, std::move(content), nullptr};
    return {ContentOutcome::noContent, std::nullopt, nullptr};
}

}  // namespace

ShareableContentResult shareableContent(ContentProvider& provider, double timeout, const ContentRequest& request,
                                        StopSignal* stop, const std::function<void(ContentWait)>& onWaiting) {
    using Clock = std::chrono::steady_clock;
    auto answer = std::make_shared<Answer>();
    auto endChoice = std::make_shared<StopEvent>();
    ContentRequest asked = request;
    asked.endChoice = endChoice;
    asked.waitingLonger = [answer](ContentWait why, double seconds) { answer->waiting(why, seconds); };
    // Declared before the lock below, so that it ends after the lock is let go:
    // its action takes the answer's lock under the latch's.
    std::optional<StopSignal::Watch> watch;
    if (stop) watch.emplace(stop->whenFired([answer] { answer->stopped(); }));
    try {
        provider.getShareableContent(asked, [answer](std::optional<ShareableContent> content, std::exception_ptr error) {
            answer->settle(resultOf(std::move(content), error));
        });
    } catch (...) {
        // A provider that fails to issue the query answers with that failure.
        answer->settle(resultOf(std::nullopt, std::current_exception()));
    }
    const auto patience = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    auto deadline = Clock::now() + patience;
    bool choosing = false, choiceEnded = false;
    std::unique_lock<std::mutex> guard(answer->lock);
    for (;;) {
        if (answer->result) break;
        if (!answer->waits.empty()) {
            auto waits = std::move(answer->waits);
            answer->waits.clear();
            for (const auto& [why, seconds] : waits) {
                deadline = std::max(deadline, Clock::now() + patience +
                                                  std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(seconds)));
                if (why == ContentWait::choice) choosing = true;
            }
            if (onWaiting) {
                guard.unlock();
                for (const auto& wait : waits) onWaiting(wait.first);
                guard.lock();
            }
            continue;
        }
        if (choosing && answer->stopRaised && !choiceEnded) {
            endChoice->raise();
            choiceEnded = true;
        }
        bool woken = answer->ready.wait_until(guard, deadline, [&] {
            return answer->result || !answer->waits.empty() || (choosing && answer->stopRaised && !choiceEnded);
        });
        if (!woken) break;
    }
    if (!answer->result) answer->result = ShareableContentResult{};  // no answer: a later one finds it settled
    return *answer->result;
}

}  // namespace quill
