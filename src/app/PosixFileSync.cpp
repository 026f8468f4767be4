/*
 * Opens a path as a sync target, then syncs, reserves and releases space through that one
 * descriptor. open tries write-only first, falls back to a read-only directory descriptor on
 * EISDIR, and returns null for a missing path. The target learns from fstat whether it is a
 * directory. keepRoom reserves space past the end without changing the size, and stops trying once
 * the file system reports no support; releaseRoom trims what was kept, and sync flushes. Each
 * target owns its descriptor and closes it when destroyed.
 */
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
    // Copying is deleted, so the descriptor is closed exactly once.
    ~PosixSyncTarget() override { ::close(fd_); }
    PosixSyncTarget(const PosixSyncTarget&) = delete;
    PosixSyncTarget& operator=(const PosixSyncTarget&) = delete;

    int64_t size() override {
        struct stat status{};
        if (::fstat(fd_, &status) != 0) throw PlatformError(std::strerror(errno));
        return status.st_size;
    }

    // Reserves `bytes` starting at the current end: a 1000-byte file with bytes 4096 gets blocks
    // for offsets 1000 to 5095, and its size stays 1000. Returns false for a directory, or after
    // support was found missing; any other error throws.
    bool keepRoom(int64_t bytes) override {
        if (directory_ || !roomKept_) return false;
        int result;
        do result = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, size(), bytes);
        while (result != 0 && errno == EINTR);
        if (result == 0) return true;
        // The missing support is remembered, so later calls return false at once without a system
        // call.
        if (errno == EOPNOTSUPP || errno == ENOSYS) {
            roomKept_ = false;
            return false;
        }
        throw PlatformError(std::strerror(errno));
    }

    void releaseRoom() override {
        if (directory_) return;
        // Cutting a file to its own size frees what was kept past its end.
        if (::ftruncate(fd_, size()) != 0) throw PlatformError(std::strerror(errno));
    }

    // Retries while a signal interrupts the call; any other failure throws with the system's
    // message.
    void sync() override {
        int result;
        do result = directory_ ? ::fsync(fd_) : ::fdatasync(fd_);
        while (result != 0 && errno == EINTR);
        if (result != 0) throw PlatformError(std::strerror(errno));
    }

private:
    int fd_;
    bool directory_;
    bool roomKept_ = true;  // false once the file system said it keeps no room
};

class PosixFileSync final : public FileSync {
public:
    std::unique_ptr<SyncTarget> open(const std::string& path) override {
        // Written to only to keep room (fallocate needs a writable
        // descriptor); a directory opens read-only.
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        // O_WRONLY fails on a directory, so it is opened again read-only. O_NOFOLLOW on both opens
        // makes a symbolic link as the last part of the path fail instead of being followed.
        if (fd < 0 && errno == EISDIR) fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            // A missing path is not an error; the caller gets null.
            if (errno == ENOENT) return nullptr;
            throw PlatformError(std::strerror(errno));
        }
        struct stat status{};
        if (::fstat(fd, &status) != 0) {
            // errno is saved before close, which may change it.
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
