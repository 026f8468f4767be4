// The hand-over between the PipeWire thread and the pacing thread of a cast.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "wayland/CastMailbox.h"

namespace quill {
namespace {

using Clock = CastMailbox::Clock;

std::shared_ptr<const NV12Image> picture(int width) { return std::make_shared<NV12Image>(width, 2); }

TEST(CastMailboxTest, OnlyTheNewestFrameIsTaken) {
    CastMailbox box;
    box.post(picture(2));
    box.post(picture(4));
    auto taken = box.waitUntil(Clock::now());
    ASSERT_TRUE(taken.image);
    EXPECT_EQ(taken.image->width, 4);
    EXPECT_EQ(box.posted(), 2u);
    // Taken once: nothing new until the next post.
    EXPECT_FALSE(box.waitUntil(Clock::now()).image);
}

TEST(CastMailboxTest, TheFirstFailureIsKeptAndWarningsComeInOrder) {
    CastMailbox box;
    box.warn("one");
    box.warn("two");
    box.fail("first");
    box.fail("second");
    auto taken = box.waitUntil(Clock::now());
    EXPECT_EQ(taken.warnings, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(taken.failure, "first");
    EXPECT_TRUE(box.waitUntil(Clock::now()).warnings.empty());
}

TEST(CastMailboxTest, StopWakesAWaiter) {
    CastMailbox box;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        box.stop();
    });
    // A long deadline: only the stop can end this wait in time for the join below.
    auto taken = box.waitUntil(Clock::now() + std::chrono::hours(1));
    stopper.join();
    EXPECT_TRUE(taken.stopped);
    EXPECT_FALSE(taken.image);
}

}  // namespace
}  // namespace quill
