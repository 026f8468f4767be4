#pragma once
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Geometry.h"
#include "base/InFlightLimit.h"
#include "base/StopEvent.h"
#include "platform/ScreenCaptureSession.h"

struct zwlr_screencopy_frame_v1;

namespace quill {

class WaylandClient;
class ShmBuffer;

// What a screen copy records: which output, how its points map to its
// pixels, what part of it, and the video's size and frame rate.
struct ScreencopyTarget {
    std::string outputName;
    double logicalWidth = 0, logicalHeight = 0;  // the output's size in points
    std::optional<Rect> crop;                    // points relative to the output's top-left corner
    int width = 0, height = 0;                   // the video's pixel size
    int framesPerSecond = 60;
};

// Copies one Wayland output through the wlroots screen-copy protocol on a
// thread of its own ("quill.screencopy"): at most one copy per frame interval
// into a shared-memory buffer, the cursor left out, cropped, fitted into the
// video size, converted to NV12 and handed to the delivery callback on the
// given queue, stamped on the host clock when the copy came. Where the
// compositor can (protocol version 2 and later) a copy waits until the output
// changed, so a still screen costs nothing and delivers nothing; the writer
// holds the last picture. Frames that find the queue still busy with earlier
// ones are discarded as late.
class ScreencopyCaptureSession final : public ScreenCaptureSession {
public:
    ScreencopyCaptureSession(std::unique_ptr<WaylandClient> client, ScreencopyTarget target, SerialQueue& queue,
                             std::function<void(const VideoFrame&)> deliver);
    ~ScreencopyCaptureSession() override;

    // Blocks until the first copy came or failed.
    void startRunning() override;
    bool isRunning() override { return running_.load(); }
    void stopRunning() override;

private:
    struct Copier;

    std::unique_ptr<WaylandClient> client_;  // used by the copy thread once it runs
    const ScreencopyTarget target_;
    SerialQueue& queue_;
    std::function<void(const VideoFrame&)> deliver_;
    InFlightLimit inFlight_;
    std::atomic<bool> running_{false};
    bool started_ = false;  // caller's thread only
    std::thread thread_;
    StopEvent stop_;
};

}  // namespace quill
