#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/RectJSON.h"

namespace quill {

struct PointJSON {
    double x = 0;
    double y = 0;
};

struct TrackRefJSON {
    std::string file;
    double offset = 0;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
};

// A pause cut out of the recording: `at` seconds into the recording's time
// line (earlier pauses already cut), `length` host seconds left out there.
struct PauseJSON {
    double at = 0;
    double length = 0;
};

// "manifest.json": every file of a recording on one time line.
struct ManifestJSON {
    struct Source {
        std::string kind;
        std::optional<std::string> name;
        RectJSON frame;
        double scale = 1;
    };
    struct Tracks {
        TrackRefJSON screen;
        std::optional<TrackRefJSON> systemAudio;
        std::optional<TrackRefJSON> mic;
        std::optional<TrackRefJSON> webcam;
    };

    int64_t version = 1;
    std::string createdAt;
    Source source;
    double duration = 0;  // the pauses left out
    // The session's start time on the host clock (CLOCK_MONOTONIC seconds):
    // every track's offset and every event's time count from it, on the
    // recording's time line (the pauses cut out).
    double sessionStart = 0;
    std::vector<PauseJSON> pauses;  // in order; left out of the file when empty
    Tracks tracks;
    std::string events = "events.json";
    std::optional<PointJSON> webcamPosition;
};

void to_json(nlohmann::json& j, const PointJSON& p);
void to_json(nlohmann::json& j, const TrackRefJSON& t);
void to_json(nlohmann::json& j, const PauseJSON& p);
void to_json(nlohmann::json& j, const ManifestJSON::Source& s);
void to_json(nlohmann::json& j, const ManifestJSON::Tracks& t);
void to_json(nlohmann::json& j, const ManifestJSON& m);

}  // namespace quill
