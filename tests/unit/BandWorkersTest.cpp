/*
 * Tests BandWorkers, which runs a piece of work on each numbered worker's own thread while the
 * calling thread does its own piece; waitAll then waits for them. The tests check that each piece
 * runs once on a thread named from the prefix plus its index, that an exception thrown by a piece
 * reaches the owner at waitAll, and that start refuses a busy or out-of-range worker.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/BandWorkers.h"

namespace quill {
namespace {

// The 16-byte buffer fits the Linux thread-name limit of 15 characters plus the terminator.
std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(BandWorkers, RunsEachPieceOnceOnItsOwnNamedThreadWhileTheOwnerWorks) {
    BandWorkers workers("quill.band", 3);
    ASSERT_EQ(workers.count(), 3);
    for (int round = 0; round < 50; ++round) {
        std::vector<int> results(4, 0);
        std::vector<std::string> names(3);
        for (int i = 0; i < 3; ++i)
            workers.start(i, [&, i, round] {
                results[size_t(i)] = round * 10 + i;
                names[size_t(i)] = currentThreadName();
            });
        // Filled by this thread between start and waitAll, so the owner's share runs alongside the
        // workers'.
        results[3] = round * 10 + 3;  // the owner's own piece
        workers.waitAll();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(results[size_t(i)], round * 10 + i);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                  (std::set<std::string>{"quill.band0", "quill.band1", "quill.band2"}));
    }
}

TEST(BandWorkers, PassesAPiecesExceptionToTheOwnerAndGoesOn) {
    BandWorkers workers("quill.band", 2);
    std::atomic<int> ran{0};
    workers.start(0, [] { throw std::runtime_error("band failed"); });
    workers.start(1, [&] { ++ran; });
    EXPECT_THROW(
        {
            try {
                workers.waitAll();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "band failed");
                throw;
            }
        },
        std::runtime_error);
    // The other worker's piece ran even though worker 0 threw.
    EXPECT_EQ(ran.load(), 1);
    // The failure is reported once; the workers take new pieces.
    workers.start(0, [&] { ++ran; });
    EXPECT_NO_THROW(workers.waitAll());
    EXPECT_EQ(ran.load(), 2);
}

TEST(BandWorkers, RefusesAPieceForABusyOrUnknownWorker) {
    BandWorkers workers("quill.band", 1);
    std::atomic<bool> release{false};
    workers.start(0, [&] {
        while (!release.load()) std::this_thread::yield();
    });
    // Worker 0 still spins on release, so a second start on it throws, as do indexes 1 and -1,
    // which lie outside a single worker.
    EXPECT_THROW(workers.start(0, [] {}), std::exception);
    EXPECT_THROW(workers.start(1, [] {}), std::exception);
    EXPECT_THROW(workers.start(-1, [] {}), std::exception);
    release = true;
    workers.waitAll();
}

}  // namespace
}  // namespace quill
