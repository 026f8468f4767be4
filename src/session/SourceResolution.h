#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/RecordConfig.h"
#include "platform/ContentProvider.h"
#include "platform/DisplayServer.h"
#include "platform/ScreenStream.h"

namespace quill {

// What a configured source comes to: the display the recording is bound to,
// the region it covers, its name, the part of the display to crop to and, on
// the stream path, the content filter.
struct SourceResolution {
    uint32_t captureDisplay = 0;
    Rect sourceFrame;
    std::string sourceName;
    std::optional<Rect> crop;           // points, relative to the display's top-left corner
    std::optional<ContentFilter> filter;  // stream path only
    std::vector<std::string> warnings;  // to emit, in order
};

// The smallest window or area part, in points, that is worth recording.
constexpr double kMinimumSourceSide = 16;

// Resolves the configured source. `content` is absent on the fallback path;
// `excludedPids` are the processes left out of display and area captures.
// Throws HelperError (sourceNotFound, usage).
SourceResolution resolveSource(const SourceConfig& source, const std::optional<ShareableContent>& content,
                               const std::vector<int32_t>& excludedPids, const std::vector<uint32_t>& activeDisplays,
                               DisplayServer& displays);

}  // namespace quill
