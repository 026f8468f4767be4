#pragma once
#include <string_view>

namespace quill {

// Writes "[capture] " + text as one line on standard error.
void capLog(std::string_view text);
// Where diagnostics go; standard error unless a test points it elsewhere.
void setLogDescriptor(int fd);

}  // namespace quill
