// Giving the heap's free memory back to the system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "session/FreeMemory.h"

namespace quill {
namespace {

// Resident anonymous memory of this process, in KiB.
long residentAnonymousKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

// A thread of its own (so an arena of its own, as a capture thread has)
// fills 64 MiB with small blocks and frees all but the last: the free memory
// lies below a block still in use, where glibc does not return it by itself.
TEST(FreeMemory, FreeMemoryInTheMiddleOfAThreadsHeapGoesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers have an allocator of their own";
#endif
    std::vector<char*> blocks;
    char* kept = nullptr;
    std::thread([&] {
        for (int i = 0; i < 16384; ++i) {
            auto* block = static_cast<char*>(std::malloc(4000));
            for (int at = 0; at < 4000; at += 512) block[at] = char(i);  // touched: resident
            blocks.push_back(block);
        }
        kept = blocks.back();
        blocks.pop_back();
        for (char* block : blocks) std::free(block);
    }).join();
    const long before = residentAnonymousKiB();
    EXPECT_TRUE(releaseFreeMemory());
    const long after = residentAnonymousKiB();
    std::free(kept);
    EXPECT_LT(after, before - 32 * 1024) << "before " << before << " KiB, after " << after << " KiB";
}

}  // namespace
}  // namespace quill
