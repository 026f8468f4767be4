#pragma once
#include <memory>
#include <optional>
#include <string>

#include "base/Geometry.h"
#include "wayland/CastCrop.h"
#include "wayland/CastMailbox.h"

namespace quill {

class ScreenCastGrant;
class StreamCursor;

// Why a window's cast ends when its source goes (GNOME removes it when the
// window is closed, and when the person stops sharing it).
inline constexpr const char* kWindowCastGone = "the window was closed or is no longer shared";

// What a cast is expected to show and how its frames are turned into video.
struct CastTarget {
    int videoWidth = 0, videoHeight = 0;  // the video's pixel size; none: frames are not converted
    // The most the compositor is asked for (maxFramerate; mutter casts up to
    // 60 a second otherwise); none: any. Asked only for a window's cast:
    // xdg-desktop-portal-wlr 0.7, which casts outputs only, then sends frames
    // late or not at all.
    int framesPerSecond = 0;
    double logicalWidth = 0, logicalHeight = 0;  // what a whole frame shows, in points (a window: its monitor)
    Point displayOrigin;  // the display point of the picture's top-left corner (a window: 0,0 of its own)
    int expectedPixelWidth = 0, expectedPixelHeight = 0;  // the display asked for, in pixels
    // The size of the picture (after the crop) that the video was planned
    // for: while it keeps it, it fills the video; once it changed, it is
    // fitted with bars.
    int startWidth = 0, startHeight = 0;
    std::optional<Rect> sourceRect;  // crop, points relative to the output's top-left corner
    StreamCursor* cursor = nullptr;  // told where the pointer is when the cast carries cursor metadata
    // Why the recording stops when the compositor removes the cast's source
    // (GNOME does when a cast window is closed or the person stops sharing).
    std::string sourceGoneReason = "the desktop stopped sharing the screen";
};

// A PipeWire stream on the portal's remote, on a thread loop of its own
// ("quill.cast"): shared-memory buffers in BGRx, BGRA, RGBx or RGBA, the
// newest buffer of each wake-up taken, empty and corrupt ones skipped, the
// area cropped, scaled into the video size and converted to NV12, then posted
// to the mailbox. The picture is the frame's VideoCrop region where the
// compositor marks one (GNOME's window casts). Cursor metadata, where the compositor sends it, tells the
// target's cursor where the pointer is (any buffer may carry it, one without
// a new picture too). A stream that errors, disconnects, or pauses and does
// not resume, posts a failure, as does the removal of the cast's source node
// from the remote's registry (at once, with the target's reason).
//
// A cast whose target describes no video yet (no video size) converts
// nothing: it learns where the picture lies (firstPicture) and keeps the
// newest picture until retarget describes the video. The portal's PipeWire
// remote takes one connection, so a window's cast, whose size is learnt
// from its first picture, is opened once and then retargeted.
class PipeWireCast {
public:
    // Connects and waits (bounded) until the stream is connected; throws
    // PlatformError. The grant must outlive this object.
    PipeWireCast(const ScreenCastGrant& grant, CastTarget target);
    ~PipeWireCast();
    PipeWireCast(const PipeWireCast&) = delete;
    PipeWireCast& operator=(const PipeWireCast&) = delete;

    // Where converted frames, warnings and the failure go.
    CastMailbox& mailbox();

    // From now on frames become the video `target` describes; a picture kept
    // while none was described goes out at once.
    void retarget(CastTarget target);

    // Waits (up to `seconds`) for the first frame that carries a picture and
    // returns where that picture lies; none when none came in time or the
    // cast failed.
    std::optional<CastPicture> firstPicture(double seconds);

    // Stops the stream; nothing is posted after it returns.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quill
