#pragma once
#include <memory>
#include <string>

namespace quill {

// A file or directory held open through a descriptor of its own, for bringing
// what was written to it to the storage device.
class SyncTarget {
public:
    virtual ~SyncTarget() = default;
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
