#include "screen/ShareableContent.h"

#include <future>
#include <memory>

#include "platform/ConcurrentQueue.h"
#include "screen/Once.h"

namespace quill {

ShareableContentResult shareableContent(ContentProvider& provider, double timeout) {
    // Both racers hold the guard and the promise; whichever is later finds the
    // guard closed and does nothing.
    auto once = std::make_shared<Once>();
    auto answer = std::make_shared<std::promise<ShareableContentResult>>();
    auto result = answer->get_future();
    provider.getShareableContent([once, answer](std::optional<ShareableContent> content, std::exception_ptr error) {
        once->run([&] { answer->set_value({std::move(content), error}); });
    });
    ConcurrentQueue::asyncAfter(timeout, [once, answer] {
        once->run([&] { answer->set_value({}); });
    });
    return result.get();
}

}  // namespace quill
