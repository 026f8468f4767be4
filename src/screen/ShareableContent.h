#pragma once
#include <exception>
#include <optional>

#include "platform/ContentProvider.h"

namespace quill {

// How the content query ended.
enum class ContentOutcome {
    content,    // the content came
    noContent,  // the desktop answered that it has nothing to stream (no Composite)
    failed,     // the query failed; `error` says why
    noAnswer,   // nothing came within the time-out
};

struct ShareableContentResult {
    ContentOutcome outcome = ContentOutcome::noAnswer;
    std::optional<ShareableContent> content;  // with `content` only
    std::exception_ptr error;                 // with `failed` only
};

// Asks for the shareable content and waits up to `timeout` seconds for the
// answer. A late answer is ignored.
ShareableContentResult shareableContent(ContentProvider& provider, double timeout,
                                        const ContentRequest& request = {});

}  // namespace quill
