#include "evdev/EvdevDevice.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quill {
namespace {

// N of "event<N>"; absent for any other name.
std::optional<unsigned long> eventNumber(const std::string& name) {
    constexpr std::string_view prefix = "event";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::stoul(digits);
}

bool hasBit(const unsigned char* bits, unsigned bit) { return (bits[bit / 8] >> (bit % 8)) & 1u; }

// False only when the device says it has neither keys nor relative axes (a
// lid switch, an accelerometer); a descriptor that is no input device at
// all cannot say, and is kept.
bool mayReportInput(int fd) {
    std::array<unsigned char, (EV_MAX + 8) / 8> types{};
    if (ioctl(fd, EVIOCGBIT(0, types.size()), types.data()) < 0) return true;
    return hasBit(types.data(), EV_KEY) || hasBit(types.data(), EV_REL);
}

std::string deviceName(int fd, const std::string& file) {
    std::array<char, 256> name{};
    if (ioctl(fd, EVIOCGNAME(name.size() - 1), name.data()) < 0 || name[0] == '\0') return file;
    return file + " (" + name.data() + ")";
}

}  // namespace

EvdevDevice::EvdevDevice(int fd, EventClock clock, std::string name) : fd_(fd), clock_(clock), name_(std::move(name)) {}

EvdevDevice::~EvdevDevice() { close(); }

EvdevDevice::EvdevDevice(EvdevDevice&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), clock_(other.clock_), name_(std::move(other.name_)) {}

EvdevDevice& EvdevDevice::operator=(EvdevDevice&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        clock_ = other.clock_;
        name_ = std::move(other.name_);
    }
    return *this;
}

void EvdevDevice::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

EvdevScan openEvdevDevices(const std::filesystem::path& directory) {
    EvdevScan scan;
    std::vector<std::pair<unsigned long, std::filesystem::path>> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        if (auto number = eventNumber(it->path().filename().string())) entries.emplace_back(*number, it->path());
    if (error) {
        scan.refused.push_back(directory.string() + ": " + error.message());
        return scan;
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& [number, path] : entries) {
        std::string file = path.filename().string();
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            scan.refused.push_back(file + ": " + std::strerror(errno));
            continue;
        }
        if (!mayReportInput(fd)) {
            ::close(fd);
            continue;
        }
        // The clock is set for this open file only; other readers keep theirs.
        int clockId = CLOCK_MONOTONIC;
        EventClock clock = ioctl(fd, EVIOCSCLOCKID, &clockId) == 0 ? EventClock::monotonic : EventClock::realtime;
        scan.devices.emplace_back(fd, clock, deviceName(fd, file));
    }
    return scan;
}

}  // namespace quill
