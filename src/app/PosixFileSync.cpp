#include "app/PosixFileSync.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/HelperError.h"

namespace quill {
namespace {

class PosixSyncTarget final : public SyncTarget {
public:
    PosixSyncTarget(int fd, bool directory) : fd_(fd), directory_(directory) {}
    ~PosixSyncTarget() override { ::close(fd_); }
    PosixSyncTarget(const PosixSyncTarget&) = delete;
    PosixSyncTarget& operator=(const PosixSyncTarget&) = delete;

    void sync() override {
        int result;
        do result = directory_ ? ::fsync(fd_) : ::fdatasync(fd_);
        while (result != 0 && errno == EINTR);
        if (result != 0) throw PlatformError(std::strerror(errno));
    }

private:
    int fd_;
    bool directory_;
};

class PosixFileSync final : public FileSync {
public:
    std::unique_ptr<SyncTarget> open(const std::string& path) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOENT) return nullptr;
            throw PlatformError(std::strerror(errno));
        }
        struct stat status{};
        if (::fstat(fd, &status) != 0) {
            int cause = errno;
            ::close(fd);
            throw PlatformError(std::strerror(cause));
        }
        return std::make_unique<PosixSyncTarget>(fd, S_ISDIR(status.st_mode));
    }
};

}  // namespace

std::unique_ptr<FileSync> makePosixFileSync() { return std::make_unique<PosixFileSync>(); }

}  // namespace quill
