#include "base/Log.h"

#include <atomic>
#include <cerrno>
#include <string>

#include <unistd.h>

namespace quill {
namespace {

std::atomic<int> logFd{STDERR_FILENO};

}  // namespace

void capLog(std::string_view text) {
    std::string line = "[capture] ";
    line.append(text);
    line.push_back('\n');
    // One write per line, so diagnostics from several threads never interleave
    // mid-line; a failed write to standard error has nowhere to be reported.
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(logFd.load(), line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void setLogDescriptor(int fd) { logFd.store(fd); }

}  // namespace quill
