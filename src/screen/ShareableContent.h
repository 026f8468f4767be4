#pragma once
#include <exception>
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

// Asks for the shareable content and waits up to `timeout` seconds for the
// answer. A late answer is ignored.
ShareableContentResult shareableContent(ContentProvider& provider, double timeout,
                                        const ContentRequest& request = {});

}  // namespace quill
