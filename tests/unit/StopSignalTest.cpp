#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/StopSignal.h"

namespace quill {
namespace {

// Guard for waits that must end; never reached when the code is right.
constexpr double kGuardSeconds = 10;

TEST(StopSignalTest, StopLineTable) {
    struct Case {
        std::string line;
        bool stops;
    };
    const std::vector<Case> cases = {
        {"stop", true},
        {"  stop  ", true},
        {"stop\r", true},
        {"\tstop\v\f", true},
        {"\xC2\xA0stop\xE3\x80\x80", true},  // no-break space, ideographic space
        {"stop\xE2\x80\xA8", true},          // line separator
        {"STOP", false},
        {"Stop", false},
        {"stop now", false},
        {"st op", false},
        {"stopstop", false},
        {"", false},
        {"   ", false},
        {"\r", false},
        {"sto", false},
        {"\xE2\x80\x8Bstop", false},  // zero-width space is not white space
        {std::string("stop\0", 5), false},
    };
    for (const auto& c : cases) EXPECT_EQ(StopSignal::isStopLine(c.line), c.stops) << "line: '" << c.line << "'";
}

// A pipe standing in for standard input.
class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
    ~Pipe() {
        closeWrite();
        if (fds_[0] >= 0) ::close(fds_[0]);
    }
    int readEnd() const { return fds_[0]; }
    void write(const std::string& text) { ASSERT_EQ(::write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    // Keeps the read end open for good, for a reader that may still be
    // finishing when the test ends: closing a descriptor another thread may
    // still be reading races with that thread.
    void leakReadEnd() { fds_[0] = -1; }
    void closeWrite() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }
    // Whatever the reader left behind (the write end must be closed).
    std::string rest() {
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        return text;
    }

private:
    int fds_[2] = {-1, -1};
};

TEST(StopSignalTest, StopWrittenBeforeListeningEndsTheWaitAndLeavesLaterLines) {
    Pipe input;
    input.write("pause\n  stop \r\nafter stop\nstop\n");
    input.closeWrite();
    StopSignal signal;
    EXPECT_FALSE(signal.fired());
    signal.listen(input.readEnd());
    ASSERT_TRUE(signal.waitFor(kGuardSeconds));
    // The reader stops right after the "stop" line: the rest stays in the pipe.
    EXPECT_EQ(input.rest(), "after stop\nstop\n");
}

TEST(StopSignalTest, EndOfInputAtStartFires) {
    Pipe input;
    input.closeWrite();
    StopSignal signal;
    signal.listen(input.readEnd());
    EXPECT_TRUE(signal.waitFor(kGuardSeconds));
}

TEST(StopSignalTest, OtherLinesDoNotFireUntilTheEnd) {
    Pipe input;
    input.write("STOP\nstop now\n\n");
    StopSignal signal;
    signal.listen(input.readEnd());
    // Once the reader has taken every line it blocks in the next read; no
    // time-based check is needed to see that it did not fire: it can only
    // fire on "stop" or on the end of input, and the end comes last.
    input.write("Stop\n");
    EXPECT_FALSE(signal.fired());
    input.closeWrite();
    ASSERT_TRUE(signal.waitFor(kGuardSeconds));
    EXPECT_EQ(input.rest(), "");
}

TEST(StopSignalTest, ReaderMayOutliveTheSignal) {
    Pipe input;
    {
        StopSignal signal;
        signal.listen(input.readEnd());
    }
    // The reader still runs and raises the latch it shares with the destroyed
    // signal; with ASAN a use of the destroyed object would show.
    input.write("stop\n");
    // The reader reads nothing after the "stop" line: wait until it has
    // taken the line, and leave the descriptor to it.
    auto start = std::chrono::steady_clock::now();
    for (int pending = 1; pending > 0;) {
        ASSERT_EQ(::ioctl(input.readEnd(), FIONREAD, &pending), 0);
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(kGuardSeconds));
        std::this_thread::yield();
    }
    input.leakReadEnd();
}

TEST(StopSignalTest, FireBeforeWaitReturnsAtOnce) {
    StopSignal signal;
    signal.fire();
    signal.wait();
    EXPECT_TRUE(signal.fired());
    EXPECT_TRUE(signal.waitFor(0));
}

TEST(StopSignalTest, WaitForGivesUpWithoutFire) {
    StopSignal signal;
    EXPECT_FALSE(signal.waitFor(0.01));
    EXPECT_FALSE(signal.fired());
}

TEST(StopSignalTest, FireTwiceAndFromRacingThreadsResumesTheWaiterOnce) {
    constexpr int kFirers = 4;
    for (int round = 0; round < 20; ++round) {
        StopSignal signal;
        std::atomic<int> resumed{0};
        std::thread waiter([&] {
            signal.wait();
            ++resumed;
        });
        std::latch start(kFirers);
        std::vector<std::thread> firers;
        for (int i = 0; i < kFirers; ++i)
            firers.emplace_back([&] {
                start.arrive_and_wait();
                signal.fire();
                signal.fire();
            });
        for (auto& f : firers) f.join();
        waiter.join();
        EXPECT_EQ(resumed, 1);
        EXPECT_TRUE(signal.fired());
    }
}

TEST(StopSignalTest, WaiterMayDestroyTheSignalRightAfterFire) {
    // The waiter owns the signal and destroys it as soon as it is resumed,
    // while the firing thread may still be inside fire().
    for (int round = 0; round < 50; ++round) {
        auto signal = std::make_unique<StopSignal>();
        StopSignal* raw = signal.get();
        std::thread firer([raw] { raw->fire(); });
        signal->wait();
        signal.reset();
        firer.join();
    }
}

// A watch's action runs once, when the latch is raised (at once when it
// already is), and never after the watch is dropped.
TEST(StopSignalTest, WatchRunsItsActionOnceWhileKept) {
    StopSignal signal;
    int kept = 0, dropped = 0, late = 0;
    auto keptWatch = signal.whenFired([&] { ++kept; });
    { auto droppedWatch = signal.whenFired([&] { ++dropped; }); }
    EXPECT_EQ(kept, 0);
    signal.fire();
    signal.fire();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    auto lateWatch = signal.whenFired([&] { ++late; });
    EXPECT_EQ(late, 1) << "a raised latch runs the action at once";
}

// A watch dropped while another thread raises the latch: once the drop
// returns, the action has ended and never runs again.
TEST(StopSignalTest, DroppingAWatchWaitsForItsRunningAction) {
    for (int round = 0; round < 50; ++round) {
        StopSignal signal;
        std::atomic<int> running{0}, afterDrop{0};
        std::atomic<bool> dropped{false};
        auto watch = std::make_unique<StopSignal::Watch>(signal.whenFired([&] {
            running = 1;
            if (dropped) ++afterDrop;
            running = 0;
        }));
        std::thread firer([&] { signal.fire(); });
        watch.reset();
        dropped = true;
        EXPECT_EQ(running.load(), 0);
        firer.join();
        EXPECT_EQ(afterDrop.load(), 0);
    }
}

}  // namespace
}  // namespace quill
