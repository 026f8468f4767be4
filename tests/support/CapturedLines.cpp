/*
 * Returns the captured log lines, dropping a leading "[capture] " prefix where one is present and
 * leaving other lines unchanged.
 */
#include "support/CapturedLines.h"

namespace quill::test {

std::vector<std::string> CapturedLines::diagnostics() const {
    const std::string prefix = "[capture] ";
    std::vector<std::string> lines;
    for (const auto& line : log_.lines())
        lines.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    return lines;
}

}  // namespace quill::test
