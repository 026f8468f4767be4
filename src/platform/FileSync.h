#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace quill {

// A file or directory held open through a descriptor of its own, for bringing
// what was written to it to the storage device, and for keeping room on the
// file system for what is still to be written to it.
class SyncTarget {
public:
    virtual ~SyncTarget() = default;
    // The file's size now.
    virtual int64_t size() = 0;
    // Keeps room for `bytes` more past the file's end, without changing its
    // size, so that writes there cannot fail for want of space. False when
    // the file system keeps no room for files (then nothing is kept). Throws
    // PlatformError with the cause (a full disk) otherwise.
    virtual bool keepRoom(int64_t bytes) = 0;
    // Gives the room kept past the file's end back.
    virtual void releaseRoom() = 0;
    // Returns once the data written so far (for a directory: its entries) is
    // on the device. Throws PlatformError with the cause (an I/O error, a
    // full disk) when it cannot be.
    virtual void sync() = 0;
};

// Opens files and directories for syncing, by path. A target never shares a
// descriptor with the file's writer, so syncing never holds the writer up.
class FileSync {
public:
    virtual ~FileSync() = default;
    // nullptr while nothing is at `path`; throws PlatformError when what is
    // there cannot be opened.
    virtual std::unique_ptr<SyncTarget> open(const std::string& path) = 0;
};

}  // namespace quill
