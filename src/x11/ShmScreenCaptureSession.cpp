#include "x11/ShmScreenCaptureSession.h"

#include "base/HelperError.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "platform/SerialQueue.h"
#include "base/ThreadName.h"
#include "video/FramePool.h"
#include "video/NV12Converter.h"
#include "x11/ShmImage.h"
#include "x11/X11Connection.h"

namespace quill {
namespace {

// Frames that may wait for the queue: the one being handled and one more.
// Later ones are late and discarded.
constexpr int kFramesInFlight = 2;
constexpr size_t kPooledFrames = 4;

}  // namespace

ShmScreenCaptureSession::ShmScreenCaptureSession(std::unique_ptr<X11Connection> connection, PixelRect area, int width,
                                                 int height, int framesPerSecond, SerialQueue& queue,
                                                 std::function<void(const VideoFrame&)> deliver)
    : connection_(std::move(connection)),
      area_(area),
      width_(width),
      height_(height),
      framesPerSecond_(framesPerSecond),
      queue_(queue),
      deliver_(std::move(deliver)),
      inFlight_(kFramesInFlight) {}

ShmScreenCaptureSession::~ShmScreenCaptureSession() { stopRunning(); }

void ShmScreenCaptureSession::startRunning() {
    if (started_) return;
    started_ = true;
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    // The thread owns the promise: it may still be inside set_value when this
    // thread wakes up.
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { run(ready); });
    try {
        started.get();
    } catch (const std::exception& error) {
        thread_.join();
        throw PlatformError(std::string("cannot start the screen grab: ") + error.what());
    }
}

void ShmScreenCaptureSession::stopRunning() {
    if (!thread_.joinable()) return;
    stop_.raise();
    thread_.join();
    queue_.drain();  // nothing is delivered after this returns
}

void ShmScreenCaptureSession::run(std::promise<void>& ready) {
    setThreadName("quill.grab");
    Display* display = connection_->display();
    Window root = connection_->root();
    std::unique_ptr<ShmImage> image;
    PixelOrder order = PixelOrder::bgrx;
    try {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, root, &attributes)) throw PlatformError("cannot read the root window");
        if (attributes.visual->red_mask == 0xff && attributes.visual->blue_mask == 0xff0000)
            order = PixelOrder::rgbx;
        else if (attributes.visual->red_mask != 0xff0000 || attributes.visual->blue_mask != 0xff)
            throw PlatformError("the screen's pixel format is not 8-bit RGB");
        image = std::make_unique<ShmImage>(*connection_, attributes.visual, attributes.depth, area_.width, area_.height);
        // The first read-back costs the server page faults on the segment:
        // pay for them now rather than in the first frame.
        if (!image->read(root, area_.x, area_.y)) throw PlatformError("cannot read the screen");
    } catch (...) {
        ready.set_exception(std::current_exception());
        return;
    }
    running_ = true;
    ready.set_value();

    using Clock = std::chrono::steady_clock;
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / framesPerSecond_));
    FramePool pool(width_, height_, kPooledFrames);
    NV12Converter converter;
    auto deadline = Clock::now();
    while (!stop_.waitUntil(deadline)) {
        deadline += interval;
        if (auto now = Clock::now(); deadline < now) deadline = now + interval;
        if (!inFlight_.tryAcquire()) continue;

        VideoFrame frame;
        frame.pts = hostNow();
        if (!image->read(root, area_.x, area_.y)) {
            inFlight_.release();
            if (connection_->broken()) {
                capLog("screen: the connection to the X server broke; no more frames");
                break;
            }
            continue;
        }
        auto picture = pool.acquire();
        converter.convert(image->pixels(), image->stride(), area_.width, area_.height, order, *picture);
        frame.image = std::move(picture);
        queue_.async([this, frame = std::move(frame)] {
            deliver_(frame);
            inFlight_.release();
        });
    }
    running_ = false;
    image.reset();  // detaches while the connection is still open
}

}  // namespace quill
