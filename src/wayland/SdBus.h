#pragma once
#include <chrono>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

namespace quill::sdbus {

// Owners of sd-bus handles. A connection is flushed and closed before it goes,
// so a last method call (a session's Close) still leaves.
struct BusRelease {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageRelease {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotRelease {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

using BusPtr = std::unique_ptr<sd_bus, BusRelease>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageRelease>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotRelease>;

// An sd_bus_error that frees itself.
class Error {
public:
    Error() = default;
    ~Error() { sd_bus_error_free(&error_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    sd_bus_error* get() { return &error_; }
    bool isSet() const { return sd_bus_error_is_set(&error_); }
    // "name: message", or the errno text of `code` when no error was set.
    std::string describe(int code) const;

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

using Clock = std::chrono::steady_clock;

// Microseconds left until `deadline`, at least 1 (sd-bus reads 0 as "its default").
uint64_t microsecondsUntil(Clock::time_point deadline);

// A private connection to the session bus; throws PlatformError.
BusPtr openSessionBus();

// Throws PlatformError with `what` and the errno text when `code` is negative.
int check(int code, const std::string& what);

}  // namespace quill::sdbus
