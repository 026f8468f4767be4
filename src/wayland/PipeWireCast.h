#pragma once
#include <memory>
#include <optional>
#include <string>

#include "base/Geometry.h"
#include "wayland/CastMailbox.h"

namespace quill {

class ScreenCastGrant;
class StreamCursor;

// What a cast is expected to show and how its frames are turned into video.
struct CastTarget {
    int videoWidth = 0, videoHeight = 0;  // the video's pixel size
    double logicalWidth = 0, logicalHeight = 0;  // the output's size in points
    Point displayOrigin;                         // its top-left corner in global display space
    int expectedPixelWidth = 0, expectedPixelHeight = 0;  // the display asked for, in pixels
    std::optional<Rect> sourceRect;  // crop, points relative to the output's top-left corner
    StreamCursor* cursor = nullptr;  // told where the pointer is when the cast carries cursor metadata
};

// A PipeWire stream on the portal's remote, on a thread loop of its own
// ("quill.cast"): shared-memory buffers in BGRx, BGRA, RGBx or RGBA, the
// newest buffer of each wake-up taken, empty and corrupt ones skipped, the
// area cropped, scaled into the video size and converted to NV12, then posted
// to the mailbox. Cursor metadata, where the compositor sends it, tells the
// target's cursor where the pointer is (any buffer may carry it, one without
// a new picture too). A stream that errors, disconnects, or pauses and does
// not resume, posts a failure.
class PipeWireCast {
public:
    // Connects and waits (bounded) until the stream is connected; throws
    // PlatformError. The grant must outlive this object.
    PipeWireCast(const ScreenCastGrant& grant, CastTarget target, CastMailbox& mailbox);
    ~PipeWireCast();
    PipeWireCast(const PipeWireCast&) = delete;
    PipeWireCast& operator=(const PipeWireCast&) = delete;

    // Stops the stream; nothing is posted after it returns.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quill
