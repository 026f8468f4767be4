#pragma once
#include <memory>

#include "platform/FileSync.h"

namespace quill {

// Syncs through a read-only descriptor of the file's own: fdatasync for a
// file (its data and size, which is all a reader needs), fsync for a
// directory (its entries).
std::unique_ptr<FileSync> makePosixFileSync();

}  // namespace quill
