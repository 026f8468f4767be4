#pragma once
#include <optional>
#include <string>

#include "base/HelperError.h"

namespace quill::test {

// The description of the HelperError `body` throws, or "" when it throws none.
// Any other exception goes on to the test.
template <typename Body>
std::string helperErrorText(Body body) {
    try {
        body();
    } catch (const HelperError& error) {
        return error.errorDescription();
    }
    return "";
}

// The description of whatever `body` throws (as the host's error line would
// carry it), or nothing when it returns.
template <typename Body>
std::optional<std::string> errorText(Body body) {
    try {
        body();
    } catch (const std::exception& error) {
        return describe(error);
    }
    return std::nullopt;
}

}  // namespace quill::test
