#pragma once
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/ScreenCaptureSession.h"
#include "x11/CaptureArea.h"
#include "base/InFlightLimit.h"
#include "base/StopEvent.h"

namespace quill {

class X11Connection;

// Grabs an area of the root window every frame interval on its own thread
// ("quill.grab"), scales it to the output size, converts it to NV12 and hands
// every frame to the delivery callback on the given queue. Frames that find
// the queue still busy with earlier ones are discarded as late.
class ShmScreenCaptureSession final : public ScreenCaptureSession {
public:
    ShmScreenCaptureSession(std::unique_ptr<X11Connection> connection, PixelRect area, int width, int height,
                            int framesPerSecond, SerialQueue& queue, std::function<void(const VideoFrame&)> deliver);
    ~ShmScreenCaptureSession() override;

    void startRunning() override;
    bool isRunning() override { return running_.load(); }
    void stopRunning() override;

private:
    void run(std::promise<void>& ready);

    std::unique_ptr<X11Connection> connection_;  // used by the grab thread once it runs
    const PixelRect area_;
    const int width_;
    const int height_;
    const int framesPerSecond_;
    SerialQueue& queue_;
    std::function<void(const VideoFrame&)> deliver_;
    InFlightLimit inFlight_;
    std::atomic<bool> running_{false};
    bool started_ = false;  // caller's thread only
    std::thread thread_;
    StopEvent stop_;
};

}  // namespace quill
