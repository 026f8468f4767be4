#pragma once
#include <cstdint>
#include <optional>

#include "model/ManifestJSON.h"
#include "base/Geometry.h"

namespace quill {

// Frame rate of a recording: 60 when not asked for, else clamped to 15...120.
int frameRate(std::optional<int64_t> requested);

struct PixelSize {
    int64_t width = 2;
    int64_t height = 2;
    bool operator==(const PixelSize&) const = default;
};

// The screen track's size: the source frame times the scale, fractions
// dropped; the longer side limited to maxWidth (3840 when absent) keeping the
// aspect ratio; each side then made even, and at least 2.
PixelSize pixelSize(double pointWidth, double pointHeight, double scale, std::optional<int64_t> maxWidth);

// Seconds from the session start to a track's first sample, never negative
// (a difference that is not a number also gives 0).
double trackOffset(double firstSampleTime, double sessionStart);

// The bubble centre as fractions of the source frame, each clamped to 0.1...0.9
// (a value that is not a number becomes 0.1).
PointJSON webcamPosition(Point center, const Rect& sourceFrame);

}  // namespace quill
