#include "session/FinishingRoom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quill {
namespace {

// The manifest and a short recording's events.
constexpr int64_t kBaseRoom = int64_t(64) << 10;
// A fragment index holds one entry (about 30 bytes) per fragment and track,
// a fragment a second; the rest of a track's finishing (its last boxes).
constexpr int64_t kRoomPerTrack = int64_t(16) << 10;
constexpr double kIndexBytesPerTrackSecond = 40;
// Input events in the JSON file: about 50 bytes each, a busy pointer 125 a
// second while it moves, far fewer on average.
constexpr double kEventBytesPerSecond = 4096;

// Less than this many seconds at the highest bit rate is "a few seconds".
constexpr double kFewSeconds = 30;
// Below the reserve and this, not even the first fragments fit.
constexpr int64_t kLeastToRecord = int64_t(1) << 20;

}  // namespace

int64_t finishingReserve(int tracks, double recordedSeconds) {
    const double seconds = std::max(0.0, recordedSeconds);
    const int count = std::max(1, tracks);
    return kBaseRoom + count * kRoomPerTrack +
           int64_t(std::ceil(seconds * (count * kIndexBytesPerTrackSecond + kEventBytesPerSecond)));
}

FreeSpaceVerdict judgeFreeSpace(int64_t freeBytes, int64_t reserve, int64_t mostBytesPerSecond) {
    FreeSpaceVerdict verdict;
    const int64_t usable = freeBytes - reserve;
    if (usable < kLeastToRecord) {
        verdict.error = "Not enough disk space to record: " + describeBytes(std::max<int64_t>(0, freeBytes)) +
                        " free in the output directory's file system.";
        return verdict;
    }
    if (mostBytesPerSecond <= 0) return verdict;
    const double seconds = double(usable) / double(mostBytesPerSecond);
    if (seconds >= kFewSeconds) return verdict;
    char text[160];
    std::snprintf(text, sizeof text,
                  "Only %s of disk space is free for this recording: it may stop after %.0f seconds.",
                  describeBytes(freeBytes).c_str(), std::max(1.0, std::floor(seconds)));
    verdict.warning = text;
    return verdict;
}

std::string describeBytes(int64_t bytes) {
    char text[32];
    if (bytes >= int64_t(1) << 30) std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / double(1 << 30));
    else if (bytes >= int64_t(1) << 20) std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / double(1 << 20));
    else if (bytes >= int64_t(1) << 10) std::snprintf(text, sizeof text, "%lld KB", (long long)(bytes >> 10));
    else std::snprintf(text, sizeof text, "%lld bytes", (long long)bytes);
    return text;
}

}  // namespace quill
