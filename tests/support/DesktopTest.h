#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestDesktop.h"

namespace quill::test {

// Whether the tests run under CI (CI set and not "0" or "false").
bool underCi();

// Whether every tool is on PATH. When one is missing, the test fails under CI
// and is marked to be skipped elsewhere; the caller then stops (GTEST_SKIP).
bool requireTools(const std::vector<std::string>& tools);

// The base of every end-to-end test suite that starts desktops. Before each
// test it checks the programs the suite needs, those of the widest desktop
// its tests start plus the ones they run themselves: a missing one fails the
// test under CI=true and skips it elsewhere, so a test body may start its
// desktops straight away.
//
//     class Capture : public DesktopTest {
//     protected:
//         Capture() : DesktopTest(silentDesktop(), {"xdotool"}) {}
//     };
//     TEST_F(Capture, Something) { TestDesktop desktop(silentDesktop()); ... }
class DesktopTest : public ::testing::Test {
protected:
    explicit DesktopTest(const DesktopOptions& widest = DesktopOptions{}, const std::vector<std::string>& more = {});
    void SetUp() override;

private:
    std::vector<std::string> tools_;
};

}  // namespace quill::test
