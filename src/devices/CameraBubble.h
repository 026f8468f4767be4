#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/Geometry.h"
#include "platform/MediaSample.h"
#include "platform/WindowSystem.h"

namespace quill {

// Bubble geometry, in global display space.
constexpr double kBubbleSize = 176;
constexpr double kBubbleMargin = 36;

// The bubble's frame in the lower right corner of a screen's visible frame.
Rect bubbleFrame(const Rect& visibleFrame);

// The round camera window that floats over the captured display while the
// camera records. Every window operation runs on the main queue; the methods
// may be called from any thread and return at once (but `center`, which waits
// up to its time-out for the main thread's answer). Scheduled work holds the
// bubble weakly.
class CameraBubble : public std::enable_shared_from_this<CameraBubble> {
public:
    static std::shared_ptr<CameraBubble> make(WindowSystem& windows);

    // Builds and shows the window on the screen of `displayID` (else the main
    // screen; no screen: no window). Once the window exists, `sawCameraFrame`
    // is asked on the main thread; when true the picture is revealed at once.
    void show(uint32_t displayID, std::function<bool()> sawCameraFrame);
    // Fades the live picture in and hides the placeholder.
    void reveal();
    // The latest camera picture for the window (dropped while one is pending).
    void presentFrame(const VideoFrame& frame);
    // The window's centre in global display space; absent without a window,
    // or when the main thread does not answer within `timeout` seconds.
    std::optional<Point> center(double timeout = 1.0);
    // Removes the window.
    void hide();

    explicit CameraBubble(WindowSystem& windows);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quill
