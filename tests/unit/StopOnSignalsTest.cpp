// Stop signals raise the stop latch instead of ending the process. Each test
// runs in a process of its own (ctest), so the handlers stay with it.
#include <csignal>

#include <gtest/gtest.h>

#include "app/StopOnSignals.h"
#include "base/StopSignal.h"

namespace quill {
namespace {

TEST(StopOnSignalsTest, EachStopSignalRaisesTheLatchAndTheProcessLivesOn) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        StopSignal latch(-1);
        // Installed once per process; the first latch is the one raised, so
        // each signal gets a process of its own through a death test's child.
        EXPECT_EXIT(
            {
                stopOnSignals(latch);
                std::raise(signal);
                std::raise(signal);  // a second one changes nothing
                std::exit(latch.waitFor(10) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace quill
