#include "app/StopOnSignals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "base/HelperError.h"
#include "base/Log.h"
#include "base/StopSignal.h"
#include "base/ThreadName.h"

namespace quill {
namespace {

constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGINT, SIGHUP};

// Write end of the pipe, read by the handler; set before any handler exists.
int signalPipeWrite = -1;

extern "C" void onStopSignal(int number) {
    // Only async-signal-safe calls here. A full pipe means enough signals are
    // already waiting to be read, so a failed write loses nothing.
    int savedErrno = errno;
    unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t written = ::write(signalPipeWrite, &byte, 1);
    errno = savedErrno;
}

std::string signalName(int number) {
    const char* abbreviation = sigabbrev_np(number);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(number);
}

void readSignals(int fd, StopSignal& stopSignal) {
    setThreadName("quill.signals");
    bool stopping = false;
    for (;;) {
        unsigned char byte;
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the write end is never closed; nothing more can come
        if (!stopping) {
            capLog("received " + signalName(byte) + "; stopping the recording");
            stopping = true;
        } else {
            capLog("received " + signalName(byte) + " while stopping; the recording is still being finished");
        }
        stopSignal.fire();
    }
}

}  // namespace

void stopOnSignals(StopSignal& stopSignal) {
    static std::once_flag installed;
    std::call_once(installed, [&stopSignal] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw PlatformError(std::string("cannot watch for stop signals: ") + std::strerror(errno));
        // The handler must never block, whatever the reader does.
        ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        signalPipeWrite = fds[1];
        std::thread(readSignals, fds[0], std::ref(stopSignal)).detach();

        struct sigaction action{};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // Restarted system calls keep the libraries' threads from seeing EINTR.
        action.sa_flags = SA_RESTART;
        for (int number : kStopSignals) ::sigaction(number, &action, nullptr);
    });
}

}  // namespace quill
