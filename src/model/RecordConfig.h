#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/HelperError.h"
#include "model/RectJSON.h"

namespace quill {

struct SourceConfig {
    std::string kind;
    std::optional<uint32_t> displayId;
    std::optional<uint32_t> windowId;
    std::optional<RectJSON> rect;
};

// One recording as the host describes it. Nothing is filled in while decoding:
// the session applies the defaults of absent members.
struct RecordConfig {
    std::string outputDir;
    SourceConfig source;
    std::optional<int64_t> fps;
    bool systemAudio = false;
    std::optional<std::string> micId;
    std::optional<std::string> cameraId;
    std::optional<int32_t> excludePid;
    std::optional<int64_t> maxWidth;
    // A screen-cast permission kept by the host from an earlier recording
    // (Wayland portals); ignored where the desktop has no such thing.
    std::optional<std::string> restoreToken;
    // A "status" line once a second, "levels" lines ten times a second.
    bool status = false;
    bool levels = false;
};

// A configuration that does not decode; the description names the member,
// e.g. "config: source.displayId: expected an unsigned 32-bit integer".
class ConfigError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// Decodes the JSON text of a `record` command. Throws ConfigError.
RecordConfig decodeRecordConfig(std::string_view bytes);

// The sources a `levels` command measures without recording: at least one.
struct LevelsConfig {
    std::optional<std::string> micId;
    bool systemAudio = false;
};

// Decodes the JSON text of a `levels` command by the rules of `record`'s.
// Throws ConfigError.
LevelsConfig decodeLevelsConfig(std::string_view bytes);

}  // namespace quill
