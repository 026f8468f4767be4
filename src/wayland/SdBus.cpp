/*
 * Helpers around sd-bus: turning a failed call's error or errno into text, converting a deadline
 * into a time-out in microseconds, opening the user session bus, and throwing PlatformError on
 * negative return codes.
 */
#include "wayland/SdBus.h"

#include <cstring>

#include "base/HelperError.h"

namespace quill::sdbus {

std::string Error::describe(int code) const {
    if (isSet()) {
        std::string text = error_.name ? error_.name : "error";
        if (error_.message) text += std::string(": ") + error_.message;
        return text;
    }
    // sd-bus returns negated errno values, so the sign is dropped and -13 and 13 read the same.
    return std::strerror(code < 0 ? -code : code);
}

uint64_t microsecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    // A deadline already past yields 1 rather than 0 or a negative count.
    return left > 1 ? static_cast<uint64_t>(left) : 1;
}

BusPtr openSessionBus() {
    sd_bus* bus = nullptr;
    int code = sd_bus_open_user(&bus);
    BusPtr owned(bus);
    if (code < 0) throw PlatformError(std::string("cannot connect to the session bus: ") + std::strerror(-code));
    return owned;
}

int check(int code, const std::string& what) {
    if (code < 0) throw PlatformError(what + ": " + std::strerror(-code));
    return code;
}

}  // namespace quill::sdbus
