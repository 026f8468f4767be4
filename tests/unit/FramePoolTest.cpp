/*
 * These tests drive FramePool, which hands out NV12Image pictures of its fixed size through
 * shared_ptr and takes each one back when its last holder lets go. The third constructor argument
 * bounds how many released pictures stay idle for reuse, and the optional fourth bounds how many
 * may be held at once, beyond which acquire returns an empty pointer. prefill makes idle pictures
 * ahead of time within both bounds. The last two tests check InFlightLimit, a counter whose
 * tryAcquire refuses once the limit is reached until release is called.
 */
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video/FramePool.h"
#include "base/InFlightLimit.h"

namespace quill {
namespace {

TEST(FramePool, HandsOutPicturesOfItsSizeAndReusesThem) {
    FramePool pool(64, 36, 2);
    auto first = pool.acquire();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 64);
    EXPECT_EQ(first->height, 36);
    // Size is a full-size plane plus a half-height plane of the same row width: 64*36 + 64*18 =
    // 2304 + 1152 = 3456 bytes.
    EXPECT_EQ(first->bytes.size(), 64u * 36 + 64u * 18);
    const NV12Image* address = first.get();
    first.reset();
    EXPECT_EQ(pool.idleCount(), 1u);
    auto again = pool.acquire();
    // Pointer identity shows that the released picture went to the idle list and came back, rather
    // than a new one being made.
    EXPECT_EQ(again.get(), address);  // the same picture back, nothing allocated
    EXPECT_EQ(pool.idleCount(), 0u);
}

TEST(FramePool, KeepsAtMostItsLimitAndOutlivesNothing) {
    auto pool = std::make_unique<FramePool>(16, 16, 2);
    std::vector<std::shared_ptr<NV12Image>> held;
    std::set<const NV12Image*> distinct;
    for (int i = 0; i < 5; ++i) {
        held.push_back(pool->acquire());
        distinct.insert(held.back().get());
    }
    // None of the five has been released yet, so the pool must make a fresh picture for each
    // request.
    EXPECT_EQ(distinct.size(), 5u);  // pictures in use are never handed out twice
    // Shrinking the vector drops three holders; with a keep limit of two, two go idle and the
    // third is freed.
    held.resize(2);                   // three come back, two are kept
    EXPECT_EQ(pool->idleCount(), 2u);
    // Destroying the pool while two pictures are still held means their later release must not
    // reach back into the destroyed pool.
    pool.reset();
    held.clear();  // released after the pool is gone: freed (ASAN checks)
}

TEST(FramePool, HandsOutNoMoreThanItsMostAtOnce) {
    // Keep and most are both three, so at most three pictures exist at once.
    FramePool pool(16, 16, 3, 3);
    std::vector<std::shared_ptr<NV12Image>> held;
    for (int i = 0; i < 3; ++i) held.push_back(pool.acquire());
    for (const auto& image : held) EXPECT_TRUE(image);
    EXPECT_EQ(pool.heldCount(), 3u);
    // Once heldCount equals the most, acquire refuses with an empty pointer instead of allocating,
    // and the count stays unchanged.
    EXPECT_FALSE(pool.acquire());  // the holders are behind: the frame is dropped
    EXPECT_FALSE(pool.acquire());
    EXPECT_EQ(pool.heldCount(), 3u);
    const NV12Image* returned = held[1].get();
    // Erasing drops the only holder of the middle picture, which returns to the pool and frees one
    // slot under the most.
    held.erase(held.begin() + 1);
    EXPECT_EQ(pool.heldCount(), 2u);
    auto again = pool.acquire();
    EXPECT_EQ(again.get(), returned);  // reused, nothing new allocated
    EXPECT_FALSE(pool.acquire());
    held.clear();
    again.reset();
    EXPECT_EQ(pool.heldCount(), 0u);
    // All three come back idle because the keep limit is also three.
    EXPECT_EQ(pool.idleCount(), 3u);
}

// Four threads each acquire and drop a picture 500 times, so returns race with each other and with
// acquires from other threads.
TEST(FramePool, ReleasesFromOtherThreads) {
    FramePool pool(8, 8, 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                auto image = pool.acquire();
                // No null check: with no most given, the test expects acquire to succeed every
                // time.
                image->y()[0] = static_cast<uint8_t>(i);
            }
        });
    for (auto& thread : threads) thread.join();
    // The keep limit of four caps the idle list; at least one picture is idle because every
    // picture was released.
    EXPECT_LE(pool.idleCount(), 4u);
    EXPECT_GE(pool.idleCount(), 1u);
}

TEST(FramePool, PrefillMakesIdlePicturesUpToItsLimits) {
    struct Case {
        const char* name;
        size_t keep, most;
        size_t heldBefore;  // pictures acquired before the prefill
        size_t count;       // asked for
        size_t made, idle;  // what the prefill made, and the idle pictures after
    };
    // Trace of the third case: five may be held, three already are, so a prefill of five makes
    // only 5 - 3 = 2.
    for (Case each : {Case{"as many as asked", 5, 5, 0, 3, 3, 3}, Case{"no more than are kept", 2, 5, 0, 4, 2, 2},
                      Case{"held ones count against the most", 5, 5, 3, 5, 2, 2},
                      Case{"none while the most are held", 3, 3, 3, 3, 0, 0}}) {
        SCOPED_TRACE(each.name);
        FramePool pool(32, 16, each.keep, each.most);
        std::vector<std::shared_ptr<NV12Image>> held;
        for (size_t i = 0; i < each.heldBefore; ++i) held.push_back(pool.acquire());
        // prefill returns how many pictures it actually made, not how many were asked for.
        EXPECT_EQ(pool.prefill(each.count), each.made);
        EXPECT_EQ(pool.idleCount(), each.idle);
        EXPECT_EQ(pool.heldCount(), each.heldBefore);
        // A second prefill finds the limits already reached and makes nothing.
        EXPECT_EQ(pool.prefill(each.count), 0u);  // filled already
    }
}

TEST(FramePool, PrefilledPicturesAreHandedOutWithoutMakingMore) {
    FramePool pool(32, 16, 3, 3);
    // Keep and most are both three, so all three asked for can be made.
    ASSERT_EQ(pool.prefill(3), 3u);
    std::set<const NV12Image*> shelved;
    std::vector<std::shared_ptr<NV12Image>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(pool.acquire());
        ASSERT_TRUE(held.back());
        EXPECT_EQ(held.back()->width, 32);
        // 32*16 + 32*8 = 512 + 256 = 768 bytes, the same layout acquire produces.
        EXPECT_EQ(held.back()->bytes.size(), 32u * 16 + 32u * 8);
        shelved.insert(held.back().get());
    }
    EXPECT_EQ(shelved.size(), 3u);
    // The three prefilled pictures are all held and count against the most of three, so nothing
    // more is made.
    EXPECT_FALSE(pool.acquire());  // the three made are all there is
}

// Fifty rounds vary how the filler thread and the acquiring loop interleave.
TEST(FramePool, PrefillBesideAcquiringNeverMakesMoreThanTheMost) {
    constexpr size_t kMost = 4;
    for (int round = 0; round < 50; ++round) {
        FramePool pool(8, 8, kMost, kMost);
        std::set<const NV12Image*> seen;
        std::vector<std::shared_ptr<NV12Image>> held;
        std::thread filler([&] { pool.prefill(kMost); });
        // The 200 tries bound the loop in case acquire keeps refusing while the filler holds the
        // slots.
        for (int i = 0; i < 200 && held.size() < kMost; ++i)
            if (auto image = pool.acquire()) {
                seen.insert(image.get());
                held.push_back(std::move(image));
            }
        filler.join();
        // Held and idle pictures together never exceed the most, whichever side made them.
        EXPECT_LE(pool.heldCount() + pool.idleCount(), kMost);
        held.clear();
        // After everything is released, draining the pool until acquire refuses counts every
        // picture that exists.
        while (auto image = pool.acquire()) {
            seen.insert(image.get());
            held.push_back(std::move(image));
        }
        EXPECT_EQ(held.size(), kMost);
        // Exactly four distinct addresses across both phases show no fifth picture was made and
        // later freed.
        EXPECT_EQ(seen.size(), kMost) << "round " << round;  // every picture made was one of the four
    }
}

TEST(InFlightLimit, RefusesBeyondTheLimitUntilReleased) {
    InFlightLimit limit(3);
    EXPECT_TRUE(limit.tryAcquire());
    EXPECT_TRUE(limit.tryAcquire());
    EXPECT_TRUE(limit.tryAcquire());
    EXPECT_FALSE(limit.tryAcquire());
    EXPECT_EQ(limit.count(), 3);
    limit.release();
    EXPECT_TRUE(limit.tryAcquire());
    EXPECT_FALSE(limit.tryAcquire());
}

// inside counts threads between tryAcquire and release, and most records the largest value it ever
// reached.
TEST(InFlightLimit, NeverExceedsTheLimitUnderContention) {
    InFlightLimit limit(2);
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (!limit.tryAcquire()) continue;
                int now = ++inside;
                int seen = most.load();
                // On failure, compare_exchange_weak reloads seen, so the loop ends once most is at
                // least now, whether this thread stored it or another did.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                --inside;
                limit.release();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_LE(most.load(), 2);
    // Every successful tryAcquire was paired with a release, so the count returns to zero.
    EXPECT_EQ(limit.count(), 0);
}

}  // namespace
}  // namespace quill
