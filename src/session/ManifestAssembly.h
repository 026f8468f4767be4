#pragma once
#include <optional>
#include <string>
#include <utility>

#include "base/Geometry.h"
#include "base/PauseLedger.h"
#include "model/ManifestJSON.h"

namespace quill {

// What a finished recording knows about itself. The start and stop are host
// times; the first-sample times are on the recording's time line (host times
// with the pauses before them taken out), set only for tracks whose file
// exists.
struct RecordingFacts {
    std::string createdAt;
    std::string sourceKind;
    std::string sourceName;
    Rect sourceFrame;
    double scale = 1;
    int width = 0;  // the screen track's size
    int height = 0;
    double startTime = 0;
    double stopTime = 0;
    std::optional<double> firstVideoTime;  // absent: the screen track starts at the start
    std::optional<double> firstSystemAudioTime;
    std::optional<double> firstMicTime;
    std::optional<double> firstCamTime;
    std::optional<std::pair<int, int>> camSize;
    std::optional<Point> bubbleCenter;  // global display space
    PauseLedger pauses;
};

// The manifest of those facts: every track on the recording's time line.
ManifestJSON assembleManifest(const RecordingFacts& facts);

}  // namespace quill
