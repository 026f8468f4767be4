#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/Once.h"

namespace quill {
namespace {

TEST(OnceTest, OnlyTheFirstRunRunsItsBody) {
    Once once;
    std::vector<int> ran;
    once.run([&] { ran.push_back(1); });
    once.run([&] { ran.push_back(2); });
    EXPECT_EQ(ran, std::vector<int>{1});
}

TEST(OnceTest, RacingThreadsRunTheBodyOnce) {
    constexpr int kThreads = 6, kRounds = 300;
    // One guard per round; the same threads race on each in turn, released
    // together by the barrier.
    std::vector<Once> guards(kRounds);
    std::vector<std::atomic<int>> bodies(kRounds);
    std::barrier start(kThreads);
    std::vector<std::thread> racers;
    for (int i = 0; i < kThreads; ++i)
        racers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                start.arrive_and_wait();
                guards[round].run([&] { ++bodies[round]; });
            }
        });
    for (auto& r : racers) r.join();
    for (int round = 0; round < kRounds; ++round) ASSERT_EQ(bodies[round], 1) << "round " << round;
}

TEST(OnceTest, BodyRunsOutsideTheLock) {
    // A body that uses the same guard again would deadlock if it ran under the lock.
    Once once;
    int inner = 0;
    once.run([&] { once.run([&] { ++inner; }); });
    EXPECT_EQ(inner, 0);
}

}  // namespace
}  // namespace quill
