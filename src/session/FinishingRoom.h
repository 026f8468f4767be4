#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace quill {

// The room a recording keeps on its file system (the output directory's
// reserve file) for what finishing writes beside the media: each track's
// fragment index, the input events and the manifest. The fragments and
// packets still in flight are not in it: each file keeps room past its own
// end for those, at the rate it is actually written (SyncedFiles). The index
// and the events grow with the recording, so the reserve does too.
int64_t finishingReserve(int tracks, double recordedSeconds);

// What the start says of the free space. Bytes per second: the most the
// recording's tracks may write.
struct FreeSpaceVerdict {
    std::optional<std::string> error;    // too little to record at all
    std::optional<std::string> warning;  // enough for a few seconds only
};
FreeSpaceVerdict judgeFreeSpace(int64_t freeBytes, int64_t reserve, int64_t mostBytesPerSecond);

// A size for people: "5.8 MB", "512 KB", "12 bytes".
std::string describeBytes(int64_t bytes);

}  // namespace quill
