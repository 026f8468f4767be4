#pragma once
#include <exception>
#include <optional>
#include <utility>

#include "platform/ContentProvider.h"

namespace quill {

struct ShareableContentResult {
    std::optional<ShareableContent> content;
    std::exception_ptr error;
};

// Asks for the shareable content and races the answer against `timeout`
// seconds: (content, none) when answered, (none, error) when the query
// failed, (none, none) when no answer came in time. A late answer is ignored.
ShareableContentResult shareableContent(ContentProvider& provider, double timeout,
                                        const ContentRequest& request = {});

}  // namespace quill
