#include "screen/ShareableContent.h"

#include <future>
#include <memory>

#include "platform/ConcurrentQueue.h"
#include "base/Once.h"

namespace quill {

ShareableContentResult shareableContent(ContentProvider& provider, double timeout, const ContentRequest& request) {
    // Both racers hold the guard and the promise, so whichever comes later,
    // even long after this function has returned, finds the guard closed and
    // touches nothing else. Neither racer is cancelled.
    auto once = std::make_shared<Once>();
    auto answer = std::make_shared<std::promise<ShareableContentResult>>();
    auto result = answer->get_future();
    auto complete = [once, answer](std::optional<ShareableContent> content, std::exception_ptr error) {
        once->run([&] { answer->set_value({std::move(content), error}); });
    };
    try {
        provider.getShareableContent(request, complete);
    } catch (...) {
        // A provider that fails to issue the query answers with that failure.
        complete(std::nullopt, std::current_exception());
    }
    ConcurrentQueue::asyncAfter(timeout, [once, answer] {
        once->run([&] { answer->set_value({}); });
    });
    return result.get();
}

}  // namespace quill
