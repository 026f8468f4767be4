#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Geometry.h"
#include "platform/MediaSample.h"

namespace quill {

class SerialQueue;

// Settings of the fallback path's screen input and its video data output.
// Frames come in NV12 without the cursor; late ones are dropped.
struct ScreenInputConfiguration {
    uint32_t displayID = 0;
    int minFrameDurationTimescale = 60;  // one frame every 1/timescale s
    // Crop in points relative to the display's top-left corner.
    std::optional<Rect> cropRect;
    int width = 0;  // frames arrive scaled to this size
    int height = 0;
};

// A capture session with a screen input and a video data output. Every frame
// goes to the delivery callback on the queue given at creation.
class ScreenCaptureSession {
public:
    virtual ~ScreenCaptureSession() = default;
    // Blocks until the session has started; throws PlatformError with the
    // reason when it cannot start.
    virtual void startRunning() = 0;
    virtual bool isRunning() = 0;
    // Blocks until stopped; no frame is delivered after it returns.
    virtual void stopRunning() = 0;
    // Set before startRunning: called on the delivery queue, after the last
    // frame, when the session stops on its own (the display went away), with
    // why. Sessions that never stop on their own ignore it.
    virtual void setStopHandler(std::function<void(const std::string& why)> handler) { (void)handler; }
};

class ScreenCaptureFactory {
public:
    virtual ~ScreenCaptureFactory() = default;
    // Whether a screen input can be made for the display.
    virtual bool hasScreenInput(uint32_t displayID) = 0;
    // Throws HelperError::writer("cannot open the screen: <why>") or
    // HelperError::writer("cannot add screen output") when the session cannot
    // take its input or output.
    virtual std::unique_ptr<ScreenCaptureSession> makeSession(const ScreenInputConfiguration& configuration,
                                                              SerialQueue& queue,
                                                              std::function<void(const VideoFrame&)> deliver) = 0;
};

}  // namespace quill
