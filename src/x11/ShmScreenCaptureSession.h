#pragma once
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/ScreenCaptureSession.h"
#include "x11/CaptureArea.h"
#include "base/InFlightLimit.h"
#include "base/StopEvent.h"

namespace quill {

class X11Connection;

// Grabs an area of a display from the root window every frame interval on its
// own thread ("quill.grab"), scales it to the output size, converts it to NV12
// and hands every frame to the delivery callback on the given queue. Frames
// that find the queue still busy with earlier ones are discarded as late. The
// display is looked at once a second: after a mode change its new area is
// scaled uniformly into the output (the frames then have the fitted size,
// for the writer to place); when it is gone, the session stops.
class ShmScreenCaptureSession final : public ScreenCaptureSession {
public:
    // `area` is the display's (`displayID`) area under `crop` now.
    ShmScreenCaptureSession(std::unique_ptr<X11Connection> connection, uint32_t displayID, std::optional<Rect> crop,
                            PixelRect area, int width, int height, int framesPerSecond, SerialQueue& queue,
                            std::function<void(const VideoFrame&)> deliver);
    ~ShmScreenCaptureSession() override;

    void startRunning() override;
    bool isRunning() override { return running_.load(); }
    void stopRunning() override;
    void setStopHandler(std::function<void(const std::string& why)> handler) override {
        stopped_ = std::move(handler);
    }

private:
    void run(std::promise<void>& ready);
    // The display's area now, or why there is none.
    std::optional<PixelRect> currentArea(std::string& why) const;
    void stopOnItsOwn(const std::string& why);

    std::unique_ptr<X11Connection> connection_;  // used by the grab thread once it runs
    const uint32_t displayID_;
    const std::optional<Rect> crop_;
    const PixelRect startArea_;
    const int width_;
    const int height_;
    const int framesPerSecond_;
    SerialQueue& queue_;
    std::function<void(const VideoFrame&)> deliver_;
    std::function<void(const std::string&)> stopped_;  // set before the thread starts
    InFlightLimit inFlight_;
    std::atomic<bool> running_{false};
    bool started_ = false;  // caller's thread only
    std::thread thread_;
    StopEvent stop_;
};

}  // namespace quill
