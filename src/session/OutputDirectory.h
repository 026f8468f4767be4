#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quill {

// The directory one recording writes into, from its creation to the end of
// the run. It is made with its missing parents, and checked first: a NUL
// inside the path and a symbolic link that leads nowhere are refused with
// what is wrong. While the run lasts it holds the lock file
// ".quill-capture.lock" (an flock on it, with this process's id inside), so
// a second recording into the same directory fails at once and leaves the
// first untouched; the lock file is removed when the run ends. It can keep
// some room on the file system in ".quill-capture.reserve", given back when
// the recording stops, so that the files and the manifest can be finished on
// a disk that filled up meanwhile.
class OutputDirectory {
public:
    // Makes and locks the directory; throws PlatformError with the cause.
    explicit OutputDirectory(const std::string& outputDir);
    // Gives back the room and the lock, and removes both files.
    ~OutputDirectory();
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;

    // The absolute, normalised path.
    const std::filesystem::path& path() const { return path_; }

    // Keeps `bytes` of room in the reserve file, or grows the room kept to
    // that. The room is only a help: when it cannot be kept (a full disk, a
    // file-size limit) the diagnostic says why and the recording goes on
    // with what was kept before.
    void keepRoom(int64_t bytes);
    // The bytes kept now.
    int64_t roomKept() const { return kept_; }
    // The bytes an unprivileged process may still write on the directory's
    // file system; absent (after a diagnostic) when that cannot be read.
    std::optional<int64_t> freeSpace() const;
    // Gives the room back; idempotent.
    void releaseRoom();

    // The run ended before it recorded anything: removes what it made, the
    // lock and reserve files and the directories it created, as far as they
    // are empty. Files that were there before are never touched.
    void discard();

private:
    void lock();
    void unlock();

    std::filesystem::path path_;
    std::filesystem::path createdFrom_;  // the outermost directory this run created, or empty
    int lockFd_ = -1;
    bool reserved_ = false;
    int64_t kept_ = 0;
};

}  // namespace quill
