#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "platform/ContentProvider.h"

namespace quill {

// How the content query ended.
enum class ContentOutcome {
    content,    // the content came
    noContent,  // the desktop answered that it has nothing to stream (no Composite, no usable portal)
    failed,     // the query failed; `error` says why
    noAnswer,   // nothing came within the time-out
};

struct ShareableContentResult {
    ContentOutcome outcome = ContentOutcome::noAnswer;
    std::optional<ShareableContent> content;  // with `content` only
    std::exception_ptr error;                 // with `failed` only
    std::optional<std::string> reason;        // with `noContent`: why, when the desktop said
};

class StopSignal;

// Asks for the shareable content and waits up to `timeout` seconds for the
// answer; longer when the provider says that the answer waits (for a person
// choosing in the desktop's dialog, for its portal starting again), by as
// much as it says. `onWaiting` hears that, on this thread. While a person
// chooses, `stop` (when given) being raised ends the choice: the provider
// closes the dialog and answers that the person declined. A late answer is
// ignored. The wait costs nothing while nothing happens.
ShareableContentResult shareableContent(ContentProvider& provider, double timeout,
                                        const ContentRequest& request = {}, StopSignal* stop = nullptr,
                                        const std::function<void(ContentWait)>& onWaiting = {});

}  // namespace quill
