#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace quill {

// The serialiser of the recording's two files: pretty-printed, keys sorted at
// every level, integers as integers, doubles that read back to the same value.
// Throws PlatformError for a number that is not finite or text that is not
// UTF-8.
std::string serializeForFile(const nlohmann::json& value);

// Writes the text to `path` in one piece, replacing any file there. Throws
// PlatformError with the reason when it cannot.
void writeFile(const std::string& path, const std::string& text);

}  // namespace quill
