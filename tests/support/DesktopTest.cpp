/*
 * Decides before each desktop test whether the programs it needs are present. Missing ones are
 * listed and fail the test under CI, or are printed and make SetUp skip it elsewhere.
 */
#include "support/DesktopTest.h"

#include <cstdlib>
#include <iostream>

namespace quill::test {

bool underCi() {
    const char* ci = std::getenv("CI");
    if (ci == nullptr) return false;
    std::string value = ci;
    // Unset, "", "0" and "false" mean not under CI. Any other value, such as "true" or "1",
    // counts.
    return !value.empty() && value != "0" && value != "false";
}

bool requireTools(const std::vector<std::string>& tools) {
    std::string missing;
    // Joins the missing names with ", ": {"ffmpeg", "pactl"} gives "ffmpeg, pactl".
    for (const auto& tool : missingTools(tools)) missing += (missing.empty() ? "" : ", ") + tool;
    if (missing.empty()) return true;
    if (underCi()) {
        ADD_FAILURE() << "missing tools under CI: " << missing << " (run scripts/setup)";
    } else {
        std::cout << "[   INFO   ] skipped, missing tools: " << missing << " (run scripts/setup)" << std::endl;
    }
    return false;
}

DesktopTest::DesktopTest(const DesktopOptions& widest, const std::vector<std::string>& more)
    : tools_(desktopTools(widest)) {
    tools_.insert(tools_.end(), more.begin(), more.end());
}

void DesktopTest::SetUp() {
    // A failure recorded by requireTools under CI outweighs the skip.
    if (!requireTools(tools_)) GTEST_SKIP() << "tools missing";
}

}  // namespace quill::test
