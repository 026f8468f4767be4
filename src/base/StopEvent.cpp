/*
 * Pairs an atomic flag with a nonblocking eventfd: raise sets the flag and writes to the
 * descriptor, so a poll over it and another descriptor wakes, and the flag gives the answer.
 */
#include "base/StopEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/HelperError.h"

namespace quill {

StopEvent::StopEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw PlatformError(std::string("cannot make an eventfd: ") + std::strerror(errno));
}

StopEvent::~StopEvent() { close(fd_); }

void StopEvent::raise() {
    raised_.store(true);
    uint64_t one = 1;
    // Only fails when the counter would overflow, which a latch never reaches.
    [[maybe_unused]] ssize_t written = write(fd_, &one, sizeof one);
}

bool StopEvent::waitUntil(Clock::time_point deadline, int otherFd) const {
    if (isRaised()) return true;
    auto left = deadline - Clock::now();
    // A deadline already passed becomes a zero timeout, so ppoll only checks once.
    if (left < Clock::duration::zero()) left = Clock::duration::zero();
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    pollfd fds[2] = {{fd_, POLLIN, 0}, {otherFd, POLLIN, 0}};
    // A negative descriptor is ignored by poll.
    ppoll(fds, 2, &timeout, nullptr);
    // The answer comes from the flag, not from ppoll, so a wake for otherFd alone, a timeout or an
    // interruption returns false.
    return isRaised();
}

}  // namespace quill
