/*
 * Owns one recording's output directory. The constructor normalises the path and refuses an empty
 * path, a NUL, or a dangling link on the way. It then remembers the outermost directory it is
 * about to create, makes the directory and locks it. If locking fails, it undoes the creation.
 * While the run lasts, `keepRoom` only grows the reserve file, and `releaseRoom` removes it. The
 * destructor, and `discard` for a run that never started, give back the reserve and the lock.
 * `discard` also removes the empty directories it made.
 */
#include "session/OutputDirectory.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "base/HelperError.h"
#include "base/Log.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = ".quill-capture.lock";
constexpr const char* kReserveName = ".quill-capture.reserve";

[[noreturn]] void cannotCreate(const std::string& directory, const std::string& why) {
    throw PlatformError("cannot create the output directory " + directory + ": " + why);
}

// Both `errno` and the error code `posix_fallocate` returns are turned into text here.
std::string systemError(int error) { return std::strerror(error); }

// The first symbolic link on the way to `directory` that leads nowhere, with
// the path it names, or nothing.
std::optional<std::pair<fs::path, fs::path>> danglingLink(const fs::path& directory) {
    fs::path prefix;
    for (const auto& part : directory) {
        prefix /= part;
        std::error_code error;
        if (!fs::is_symlink(prefix, error)) {
            // A missing part that is not a link means the rest of the path is still to be made, so
            // no dangling link can lie further on.
            if (!fs::exists(prefix, error)) return std::nullopt;  // the rest is still to be made
            continue;
        }
        // `is_symlink` inspects the link itself, while `exists` follows it, so a true then false
        // pair means the link leads nowhere.
        if (!fs::exists(prefix, error)) return std::make_pair(prefix, fs::read_symlink(prefix, error));
    }
    return std::nullopt;
}

// The outermost directory on the way to `directory` that does not exist yet.
fs::path firstMissing(const fs::path& directory) {
    fs::path missing;
    // This climbs from the full path towards the root and stops at the first entry that exists. It
    // uses `symlink_status`, so a link counts as existing even if it is dangling. The loop also
    // stops at the root, whose parent is itself. For /a/b/c with only /a existing, the result is
    // /a/b.
    for (fs::path at = directory; !at.empty() && at != at.parent_path(); at = at.parent_path()) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(at, error))) break;
        missing = at;
    }
    return missing;
}

// This reads at most 31 bytes from the start without moving the file offset, then trims a trailing
// newline or spaces. Nothing read, or an error, gives an empty name.
std::string readHolder(int fd) {
    char text[32] = {};
    ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    std::string holder = got > 0 ? std::string(text, size_t(got)) : "";
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    return holder;
}

}  // namespace

OutputDirectory::OutputDirectory(const std::string& outputDir) {
    if (outputDir.empty()) throw PlatformError("cannot create the output directory: the path is empty");
    if (auto nul = outputDir.find('\0'); nul != std::string::npos)
        cannotCreate("\"" + outputDir.substr(0, nul) + "\"...", "the path contains a NUL character");
    std::error_code error;
    fs::path directory = fs::absolute(fs::path(outputDir), error);
    if (error) cannotCreate(outputDir, error.message());
    path_ = directory.lexically_normal();
    // A trailing slash leaves an empty file name after normalising, so the parent is used instead.
    // The root is left as it is.
    if (path_.has_filename() == false && path_.has_parent_path() && path_ != path_.root_path())
        path_ = path_.parent_path();  // "dir/" names dir
    if (auto link = danglingLink(path_))
        cannotCreate(path_.string(), link->first.string() + " is a symbolic link to " + link->second.string() +
                                         ", which does not exist");
    // This must be worked out before `create_directories`, because afterwards every part of the
    // path exists.
    fs::path missing = firstMissing(path_);
    fs::create_directories(path_, error);
    if (error) cannotCreate(path_.string(), error.message());
    // This catches a path that is already something other than a directory.
    if (!fs::is_directory(path_, error)) cannotCreate(path_.string(), "it exists and is not a directory");
    // It is set only once the directories exist, so `discard` removes no more than this run made.
    createdFrom_ = missing;
    try {
        lock();
    } catch (...) {
        // If locking fails, `unlock` and `releaseRoom` have nothing to do yet, so only the created
        // directories are removed.
        discard();
        throw;
    }
}

OutputDirectory::~OutputDirectory() {
    releaseRoom();
    unlock();
}

void OutputDirectory::lock() {
    const fs::path lockPath = path_ / kLockName;
    for (;;) {
        // `O_NOFOLLOW` refuses a symbolic link placed at the lock path, and `O_CREAT` makes the
        // file when it is missing.
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) throw PlatformError("cannot lock the output directory " + path_.string() + ": " + systemError(errno));
        // The lock is non-blocking, so a held lock fails at once with `EWOULDBLOCK`.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int cause = errno;
            // The holder's process id is read before the descriptor is closed, so the message can
            // name it.
            std::string holder = readHolder(fd);
            ::close(fd);
            if (cause == EWOULDBLOCK)
                throw PlatformError("the output directory " + path_.string() +
                                    " is in use by another recording" +
                                    (holder.empty() ? "" : " (process " + holder + ")"));
            throw PlatformError("cannot lock the output directory " + path_.string() + ": " + systemError(cause));
        }
        // The recording that held the lock removes its file before letting
        // go: a lock on a file no longer at the path locks nothing.
        struct stat held{}, named{};
        // If the file was removed or replaced between the `open` and the `flock`, the device and
        // inode differ or `stat` fails. The loop then opens the path again.
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lockFd_ = fd;
            break;
        }
        ::close(fd);
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    // The old content is cut first so a shorter id leaves no stale digits. A failure here is only
    // logged, because the lock is already held.
    if (::ftruncate(lockFd_, 0) != 0 || ::pwrite(lockFd_, pid.data(), pid.size(), 0) != ssize_t(pid.size()))
        capLog("output directory: cannot write the process id into the lock file: " + systemError(errno));
}

void OutputDirectory::unlock() {
    if (lockFd_ < 0) return;
    // Removed while still locked, so that nobody locks a file about to vanish.
    std::error_code ignored;
    fs::remove(path_ / kLockName, ignored);
    ::close(lockFd_);
    lockFd_ = -1;
}

void OutputDirectory::keepRoom(int64_t bytes) {
    // The reserve only grows; asking for less than is kept changes nothing.
    if (bytes <= kept_) return;
    const fs::path reservePath = path_ / kReserveName;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    // Only the first open truncates, which clears a reserve file left over from before. Later
    // opens keep what was allocated.
    if (!reserved_) flags |= O_TRUNC;
    int fd = ::open(reservePath.c_str(), flags, 0600);
    if (fd < 0) {
        capLog("output directory: cannot keep room for finishing the files: " + systemError(errno));
        return;
    }
    reserved_ = true;  // the file exists now and goes at release
    int result = ::posix_fallocate(fd, 0, bytes);
    if (result == 0) {
        kept_ = bytes;
    } else {
        // If 40 MB were kept and 60 MB fail, the file is cut back to 40 MB and `kept_` stays at
        // that. With nothing kept before, or if cutting back fails, the whole reserve goes.
        capLog("output directory: cannot keep " + std::to_string(bytes) + " bytes for finishing the files: " +
               systemError(result));
        // What was kept before stays; a failed growth may have left more.
        if (kept_ == 0 || ::ftruncate(fd, kept_) != 0) {
            ::close(fd);
            releaseRoom();
            return;
        }
    }
    ::close(fd);
}

void OutputDirectory::releaseRoom() {
    if (!reserved_) return;
    // The flags are reset before the removal, so a second call does nothing and `kept_` is never
    // left above the file.
    reserved_ = false;
    kept_ = 0;
    std::error_code ignored;
    fs::remove(path_ / kReserveName, ignored);
}

std::optional<int64_t> OutputDirectory::freeSpace() const {
    struct statvfs figures{};
    if (::statvfs(path_.c_str(), &figures) != 0) {
        capLog("output directory: cannot read the free space of " + path_.string() + ": " + systemError(errno));
        return std::nullopt;
    }
    // Available blocks times fragment size: for example, 1000 blocks of 4096 bytes are 4,096,000
    // bytes.
    return int64_t(figures.f_bavail) * int64_t(figures.f_frsize);
}

void OutputDirectory::discard() {
    releaseRoom();
    unlock();
    // If this run created nothing, no directory is removed.
    if (createdFrom_.empty()) return;
    // Only empty directories go (rmdir), from the innermost out to the first
    // one this run made.
    for (fs::path at = path_;; at = at.parent_path()) {
        // `rmdir` fails on a directory that is not empty, and the walk ends at the first failure.
        // For /a/b/c created from /a/b, it removes c and then b.
        if (::rmdir(at.c_str()) != 0) return;
        if (at == createdFrom_ || at == at.parent_path()) return;
    }
}

}  // namespace quill
