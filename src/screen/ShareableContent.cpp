#include "screen/ShareableContent.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quill {
namespace {

// The one result of a query: the first of the answer and the time-out sets
// it. Shared with the completion, which may run long after the wait ended.
struct Answer {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<ShareableContentResult> result;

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

ShareableContentResult shareableContent(ContentProvider& provider, double timeout, const ContentRequest& request) {
    auto answer = std::make_shared<Answer>();
    try {
        provider.getShareableContent(request, [answer](std::optional<ShareableContent> content, std::exception_ptr error) {
            answer->settle(resultOf(std::move(content), error));
        });
    } catch (...) {
        // A provider that fails to issue the query answers with that failure.
        answer->settle(resultOf(std::nullopt, std::current_exception()));
    }
    std::unique_lock<std::mutex> guard(answer->lock);
    answer->ready.wait_for(guard, std::chrono::duration<double>(timeout), [&] { return answer->result.has_value(); });
    if (!answer->result) answer->result = ShareableContentResult{};  // no answer: a later one finds it settled
    return *answer->result;
}

}  // namespace quill
