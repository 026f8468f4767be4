#pragma once
#include <string>

namespace quill {

// Names the calling thread (shown by ps, gdb and perf). Linux keeps at most 15
// characters, so longer labels are cut.
void setThreadName(const std::string& name);

}  // namespace quill
