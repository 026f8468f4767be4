#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "evdev/EventTime.h"

namespace quill {

// One open input device: its descriptor (owned), the clock its records are
// stamped with, and a name for the diagnostics. Anything that carries
// `struct input_event` records will do (tests hand in pipes).
class EvdevDevice {
public:
    EvdevDevice(int fd, EventClock clock, std::string name);
    ~EvdevDevice();
    EvdevDevice(EvdevDevice&& other) noexcept;
    EvdevDevice& operator=(EvdevDevice&& other) noexcept;
    EvdevDevice(const EvdevDevice&) = delete;
    EvdevDevice& operator=(const EvdevDevice&) = delete;

    int fd() const { return fd_; }
    EventClock clock() const { return clock_; }
    const std::string& name() const { return name_; }
    // Closes the descriptor now; fd() is -1 afterwards.
    void close();

private:
    int fd_ = -1;
    EventClock clock_ = EventClock::realtime;
    std::string name_;
};

// The devices of `directory` (its event<N> entries, in the order of N) that
// could be opened, and why the others could not ("event3: Permission denied").
struct EvdevScan {
    std::vector<EvdevDevice> devices;
    std::vector<std::string> refused;
};

// Opens every event<N> entry read-only and non-blocking, asks for
// CLOCK_MONOTONIC stamps, and keeps the devices that can report keys,
// buttons or wheel steps (or whose kind cannot be asked). Never grabs a
// device: the desktop keeps getting every event.
EvdevScan openEvdevDevices(const std::filesystem::path& directory);

}  // namespace quill
