#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <time.h>
#include <unistd.h>

#include "base/HostClock.h"
#include "evdev/EvdevReader.h"
#include "evdev/EventTime.h"

namespace quill {
namespace {

input_event record(uint16_t type, uint16_t code, int32_t value, double stamp) {
    input_event r{};
    r.input_event_sec = static_cast<decltype(r.input_event_sec)>(std::floor(stamp));
    r.input_event_usec = static_cast<decltype(r.input_event_usec)>(std::lround((stamp - std::floor(stamp)) * 1e6));
    r.type = type;
    r.code = code;
    r.value = value;
    return r;
}

double realtimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A pipe that plays an input device: the reader gets the read end, the test
// writes records into the other.
struct FakeDevice {
    int readFd = -1;
    int writeFd = -1;
    FakeDevice() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2");
        readFd = fds[0];
        writeFd = fds[1];
    }
    ~FakeDevice() { closeWriter(); }
    void send(const std::vector<input_event>& records) const {
        ASSERT_EQ(write(writeFd, records.data(), records.size() * sizeof(input_event)),
                  static_cast<ssize_t>(records.size() * sizeof(input_event)));
    }
    void sendBytes(const void* bytes, size_t size) const {
        ASSERT_EQ(write(writeFd, bytes, size), static_cast<ssize_t>(size));
    }
    void closeWriter() {
        if (writeFd >= 0) close(writeFd);
        writeFd = -1;
    }
    EvdevDevice handOver(EventClock clock, std::string name) {
        int fd = readFd;
        readFd = -1;
        return EvdevDevice(fd, clock, std::move(name));
    }
};

// Collects what the reader's thread hands on.
class Collected {
public:
    void add(const RawInputEvent& event) {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits for `count` events (a guard time-out only; they come at once).
    std::vector<RawInputEvent> waitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(10), [&] { return events_.size() >= count; });
        return events_;
    }
    EvdevReader::Sink sink() {
        return [this](const RawInputEvent& e) { add(e); };
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<RawInputEvent> events_;
};

std::vector<EvdevDevice> devices(EvdevDevice a) {
    std::vector<EvdevDevice> list;
    list.push_back(std::move(a));
    return list;
}

TEST(EventTimeTest, MonotonicStampsAreHostTimesAndRealtimeStampsAreShifted) {
    input_event r = record(EV_KEY, KEY_A, 1, 1000.25);
    EXPECT_DOUBLE_EQ(hostSecondsOf(r, EventClock::monotonic, 5e8), 1000.25);
    EXPECT_DOUBLE_EQ(hostSecondsOf(r, EventClock::realtime, 990.0), 10.25);
}

TEST(EventTimeTest, RealtimeAheadMatchesTheClocks) {
    double host = hostNow();
    double wall = realtimeNow();
    EXPECT_NEAR(realtimeAheadOfHost(), wall - host, 0.005);
}

TEST(EvdevReaderTest, StampsBothClocksOntoTheHostClock) {
    FakeDevice monotonic, realtime;
    Collected collected;
    std::vector<EvdevDevice> list;
    list.push_back(monotonic.handOver(EventClock::monotonic, "mono"));
    list.push_back(realtime.handOver(EventClock::realtime, "wall"));
    EvdevReader reader(std::move(list), collected.sink());

    double pressedAt = hostNow() - 0.75;
    monotonic.send({record(EV_KEY, BTN_RIGHT, 1, pressedAt), record(EV_SYN, SYN_REPORT, 0, pressedAt)});
    auto events = collected.waitFor(1);
    double scrolledAt = realtimeNow() - 0.25;  // a quarter of a second ago on the wall clock
    double scrolledAtHost = hostNow() - 0.25;
    realtime.send({record(EV_REL, REL_WHEEL, -1, scrolledAt), record(EV_SYN, SYN_REPORT, 0, scrolledAt)});
    events = collected.waitFor(2);

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].action, InputAction::buttonDown);
    EXPECT_EQ(events[0].button, MouseButton::right);
    EXPECT_NEAR(events[0].timestamp, pressedAt, 1e-6);  // microsecond stamps
    EXPECT_EQ(events[1].action, InputAction::scroll);
    EXPECT_EQ(events[1].scrollDeltaY, -1);
    EXPECT_NEAR(events[1].timestamp, scrolledAtHost, 0.01);
}

TEST(EvdevReaderTest, ModifiersHeldOnOneDeviceCountForAnother) {
    FakeDevice keyboard, mouse;
    Collected collected;
    std::vector<EvdevDevice> list;
    list.push_back(keyboard.handOver(EventClock::monotonic, "keyboard"));
    list.push_back(mouse.handOver(EventClock::monotonic, "mouse"));
    EvdevReader reader(std::move(list), collected.sink());

    double t = hostNow();
    keyboard.send({record(EV_KEY, KEY_LEFTCTRL, 1, t), record(EV_KEY, KEY_S, 1, t + 0.01)});
    collected.waitFor(1);
    mouse.send({record(EV_KEY, BTN_LEFT, 1, t + 0.02)});
    auto events = collected.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].action, InputAction::keyDown);
    EXPECT_EQ(events[0].modifiers, Modifier::control);
    EXPECT_EQ(events[1].action, InputAction::buttonDown);
    EXPECT_EQ(events[1].modifiers, Modifier::control);
}

TEST(EvdevReaderTest, ARecordSplitAcrossReadsIsReadWhole) {
    FakeDevice device;
    Collected collected;
    EvdevReader reader(devices(device.handOver(EventClock::monotonic, "split")), collected.sink());

    double t = hostNow();
    std::vector<input_event> records = {record(EV_KEY, KEY_Q, 1, t), record(EV_KEY, KEY_W, 1, t + 0.5)};
    const auto* bytes = reinterpret_cast<const unsigned char*>(records.data());
    size_t cut = sizeof(input_event) + 7;
    device.sendBytes(bytes, cut);
    ASSERT_EQ(collected.waitFor(1).size(), 1u);
    device.sendBytes(bytes + cut, sizeof(input_event) - 7);
    auto events = collected.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NEAR(events[1].timestamp, t + 0.5, 1e-6);
}

TEST(EvdevReaderTest, ADeviceThatGoesAwayLeavesTheOthersRead) {
    FakeDevice unplugged, kept;
    Collected collected;
    std::vector<EvdevDevice> list;
    list.push_back(unplugged.handOver(EventClock::monotonic, "unplugged"));
    list.push_back(kept.handOver(EventClock::monotonic, "kept"));
    EvdevReader reader(std::move(list), collected.sink());

    double t = hostNow();
    unplugged.send({record(EV_KEY, KEY_A, 1, t)});
    unplugged.closeWriter();
    collected.waitFor(1);
    kept.send({record(EV_KEY, BTN_MIDDLE, 1, t + 0.1), record(EV_KEY, BTN_MIDDLE, 0, t + 0.2)});
    auto events = collected.waitFor(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].action, InputAction::keyDown);
    EXPECT_EQ(events[1].action, InputAction::buttonDown);
    EXPECT_EQ(events[2].action, InputAction::buttonUp);
    EXPECT_EQ(events[2].button, MouseButton::other);
}

// The reader's thread carries its name while it runs, and is gone once the
// reader is.
TEST(EvdevReaderTest, RunsOnANamedThreadThatEndsWithIt) {
    auto threadsNamed = [](const std::string& name) {
        int count = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string line;
            std::getline(comm, line);
            if (line == name) ++count;
        }
        return count;
    };
    FakeDevice device;
    Collected collected;
    {
        EvdevReader reader(devices(device.handOver(EventClock::monotonic, "named")), collected.sink());
        device.send({record(EV_KEY, KEY_A, 1, hostNow())});
        collected.waitFor(1);  // the thread has named itself before it read anything
        EXPECT_EQ(threadsNamed("quill.evdev"), 1);
    }
    EXPECT_EQ(threadsNamed("quill.evdev"), 0);
}

}  // namespace
}  // namespace quill
