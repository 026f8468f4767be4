#pragma once
#include <memory>

#include "platform/FileSync.h"

namespace quill {

// Syncs through a descriptor of the file's own: fdatasync for a file (its
// data and size, which is all a reader needs), fsync for a directory (its
// entries). Room past a file's end is kept with fallocate (keeping its size)
// and given back by cutting the file to its own size.
std::unique_ptr<FileSync> makePosixFileSync();

}  // namespace quill
