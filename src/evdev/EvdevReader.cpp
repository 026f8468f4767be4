#include "evdev/EvdevReader.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/Log.h"
#include "base/ThreadName.h"
#include "evdev/EventTime.h"

namespace quill {
namespace {

// Records read from one device per wake-up; a device with more is read again
// on the next poll, so one busy device does not starve the others.
constexpr size_t kRecordsPerRead = 64;

}  // namespace

EvdevReader::EvdevReader(std::vector<EvdevDevice> devices, Sink sink) : sink_(std::move(sink)) {
    readings_.reserve(devices.size());
    for (auto& device : devices) readings_.push_back(Reading{std::move(device), {}});
    thread_ = std::thread([this] { run(); });
}

EvdevReader::~EvdevReader() {
    stop_.raise();
    thread_.join();
}

void EvdevReader::run() {
    setThreadName("quill.evdev");
    std::vector<pollfd> fds;
    fds.push_back({stop_.descriptor(), POLLIN, 0});
    for (size_t i = 0; i < readings_.size(); ++i) {
        readHeldKeys(i);
        fds.push_back({readings_[i].device.fd(), POLLIN, 0});
    }
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            capLog(std::string("input: cannot wait for input devices (") + std::strerror(errno) +
                   "); buttons, keys and scrolls are no longer recorded");
            return;
        }
        if (fds[0].revents != 0) return;
        for (size_t i = 0; i < readings_.size(); ++i) {
            pollfd& entry = fds[i + 1];
            if (entry.fd < 0 || entry.revents == 0) continue;
            if (!readFrom(i)) {
                readings_[i].device.close();
                entry.fd = -1;  // poll skips negative descriptors
            }
        }
    }
}

bool EvdevReader::readFrom(size_t index) {
    Reading& reading = readings_[index];
    std::array<input_event, kRecordsPerRead> records;
    auto* bytes = reinterpret_cast<unsigned char*>(records.data());
    size_t have = reading.pending.size();
    if (have > 0) std::memcpy(bytes, reading.pending.data(), have);
    ssize_t n = 0;
    do {
        n = ::read(reading.device.fd(), bytes + have, sizeof records - have);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
        std::string cause = n == 0 ? "end of file" : std::strerror(errno);
        capLog("input: stopped reading " + reading.device.name() + " (" + cause + ")");
        return false;
    }
    have += static_cast<size_t>(n);
    size_t whole = have / sizeof(input_event);
    reading.pending.assign(bytes + whole * sizeof(input_event), bytes + have);

    double realtimeAhead = reading.device.clock() == EventClock::realtime ? realtimeAheadOfHost() : 0;
    for (size_t r = 0; r < whole; ++r) {
        auto result =
            translator_.take(index, records[r], hostSecondsOf(records[r], reading.device.clock(), realtimeAhead));
        if (result.resync) readHeldKeys(index);
        for (const auto& event : result.events) sink_(event);
    }
    return true;
}

void EvdevReader::readHeldKeys(size_t index) {
    std::array<uint8_t, (KEY_MAX + 8) / 8> bitmap{};
    // Not an input device (a pipe): nothing is known to be held.
    if (ioctl(readings_[index].device.fd(), EVIOCGKEY(bitmap.size()), bitmap.data()) < 0) return;
    translator_.setHeldKeys(index, bitmap);
}

}  // namespace quill
