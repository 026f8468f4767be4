/*
 * Runs a timed grab loop on its own thread and feeds the frames to a serial queue. startRunning
 * starts run() and blocks on a promise until the thread has checked the root visual, made the
 * shared-memory image and done a warm-up read; a failure there reaches the caller as a
 * PlatformError after the thread is joined. Each tick reads the area into the image, converts it
 * to NV12 into a pooled frame and posts the delivery to the queue, with InFlightLimit capping how
 * many posted frames are pending. Once a second the monitor is looked up again: a changed area
 * rebuilds the image and the pool, and a lost one stops the loop and posts the stop handler.
 * stopRunning raises the stop event, joins the thread and drains the queue.
 */
#include "x11/ShmScreenCaptureSession.h"

#include "base/FitInside.h"
#include "base/HelperError.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "platform/SerialQueue.h"
#include "base/ThreadName.h"
#include "video/FramePool.h"
#include "video/NV12Converter.h"
#include "x11/ShmImage.h"
#include "x11/X11Connection.h"
#include "x11/X11Monitors.h"

namespace quill {
namespace {

// Frames that may wait for the queue: the one being handled and one more.
// Later ones are late and discarded.
constexpr int kFramesInFlight = 2;
constexpr size_t kPooledFrames = 4;

}  // namespace

ShmScreenCaptureSession::ShmScreenCaptureSession(std::unique_ptr<X11Connection> connection, uint32_t displayID,
                                                 std::optional<Rect> crop, PixelRect area, int width, int height,
                                                 int framesPerSecond, SerialQueue& queue,
                                                 std::function<void(const VideoFrame&)> deliver)
    : connection_(std::move(connection)),
      displayID_(displayID),
      crop_(std::move(crop)),
      startArea_(area),
      width_(width),
      height_(height),
      framesPerSecond_(framesPerSecond),
      queue_(queue),
      deliver_(std::move(deliver)),
      inFlight_(kFramesInFlight) {}

// Stopping here ensures the thread and any queued deliveries are finished with `this` before the
// members are destroyed.
ShmScreenCaptureSession::~ShmScreenCaptureSession() { stopRunning(); }

void ShmScreenCaptureSession::startRunning() {
    // started_ is never reset, so any later call does nothing, even after a failed start or a
    // stop.
    if (started_) return;
    started_ = true;
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    // The thread owns the promise: it may still be inside set_value when this
    // thread wakes up.
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { run(ready); });
    try {
        // get() rethrows whatever run() stored; run() has returned by then, so the join below does
        // not wait on a running loop.
        started.get();
    } catch (const std::exception& error) {
        thread_.join();
        throw PlatformError(std::string("cannot start the screen grab: ") + error.what());
    }
}

void ShmScreenCaptureSession::stopRunning() {
    // Returns at once when the thread was never started or has already been joined, so the
    // destructor after an explicit stop does nothing.
    if (!thread_.joinable()) return;
    stop_.raise();
    // Joining before draining means no new delivery can be posted after the drain begins.
    thread_.join();
    queue_.drain();  // nothing is delivered after this returns
}

// Called only from run(), on the grab thread, which is the one using the connection while it runs.
std::optional<PixelRect> ShmScreenCaptureSession::currentArea(std::string& why) const {
    auto monitor = findMonitor(connection_->display(), displayID_);
    if (!monitor) {
        why = "the display was disconnected";
        return std::nullopt;
    }
    PixelRect area = displayCaptureArea(monitor->bounds, crop_);
    if (area.isEmpty()) {
        why = "the recorded area is no longer on the display";
        return std::nullopt;
    }
    return area;
}

void ShmScreenCaptureSession::stopOnItsOwn(const std::string& why) {
    capLog("screen: " + why + "; no more frames");
    running_ = false;  // before anyone hears of it
    // Posted to the queue, so the handler runs there and not on the grab thread; `why` is captured
    // by value because the caller's string is gone by then. With no handler set, nothing is
    // posted.
    if (stopped_) queue_.async([this, why] { stopped_(why); });
}

void ShmScreenCaptureSession::run(std::promise<void>& ready) {
    setThreadName("quill.grab");
    Display* display = connection_->display();
    Window root = connection_->root();
    Visual* visual = nullptr;
    int depth = 0;
    std::unique_ptr<ShmImage> image;
    PixelOrder order = PixelOrder::bgrx;
    PixelRect area = startArea_;
    try {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, root, &attributes)) throw PlatformError("cannot read the root window");
        // Red in the low byte and blue in the high byte gives rgbx; red 0xff0000 with blue 0xff
        // keeps bgrx; any other pair is rejected. The green mask is not checked.
        if (attributes.visual->red_mask == 0xff && attributes.visual->blue_mask == 0xff0000)
            order = PixelOrder::rgbx;
        else if (attributes.visual->red_mask != 0xff0000 || attributes.visual->blue_mask != 0xff)
            throw PlatformError("the screen's pixel format is not 8-bit RGB");
        visual = attributes.visual;
        depth = attributes.depth;
        // The image has the capture area's size, not the output size.
        image = std::make_unique<ShmImage>(*connection_, visual, depth, area.width, area.height);
        // The first read-back costs the server page faults on the segment:
        // pay for them now rather than in the first frame.
        if (!image->read(root, area.x, area.y)) throw PlatformError("cannot read the screen");
    } catch (...) {
        // Any exception, std::bad_alloc included, reaches startRunning through the future;
        // running_ stays false.
        ready.set_exception(std::current_exception());
        return;
    }
    // Set before set_value, so isRunning is already true when startRunning returns.
    running_ = true;
    ready.set_value();

    using Clock = std::chrono::steady_clock;
    // For example, 30 frames per second gives about 33.3 ms, converted to steady_clock ticks.
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / framesPerSecond_));
    constexpr auto kDisplayCheckInterval = std::chrono::seconds(1);
    // While the display keeps its size, frames fill the output; after a mode
    // change they have the size the new area fits into the output with.
    PixelRect picture{0, 0, width_, height_};
    auto pool = std::make_unique<FramePool>(width_, height_, kPooledFrames);
    NV12Converter converter;
    auto deadline = Clock::now();
    auto lastDisplayCheck = Clock::now();
    // The first deadline is now, so the first frame is grabbed at once; waitUntil returns true
    // only when stop_ is raised.
    while (!stop_.waitUntil(deadline)) {
        deadline += interval;
        // After falling behind, the schedule restarts from now instead of catching up in a burst:
        // with a deadline at 100 ms and now at 250 ms, the next tick is at 250 ms plus one
        // interval.
        if (auto now = Clock::now(); deadline < now) deadline = now + interval;
        if (Clock::now() - lastDisplayCheck >= kDisplayCheckInterval) {
            lastDisplayCheck = Clock::now();
            std::string why;
            auto now = currentArea(why);
            if (!now) {
                stopOnItsOwn(why);
                break;
            }
            // Any change of position or size rebuilds the image, including a move with no change
            // of size.
            if (*now != area) {
                try {
                    // If this throws, the old image stays in place, but the loop ends anyway.
                    image = std::make_unique<ShmImage>(*connection_, visual, depth, now->width, now->height);
                } catch (const PlatformError& error) {
                    stopOnItsOwn(std::string("cannot follow the display: ") + error.what());
                    break;
                }
                area = *now;
                // Back at the starting area, frames fill the output again. Otherwise the area is
                // fitted uniformly: a 1280×1024 area in a 1920×1080 output gives a picture of
                // about 1350×1080.
                picture = area == startArea_ ? PixelRect{0, 0, width_, height_}
                                             : fitInsideRect(area.width, area.height, width_, height_);
                // Frames taken from the new pool have the picture's size from now on.
                pool = std::make_unique<FramePool>(picture.width, picture.height, kPooledFrames);
            }
        }
        // With both slots held, the queue is behind: this tick is skipped without reading the
        // screen.
        if (!inFlight_.tryAcquire()) continue;

        VideoFrame frame;
        // The timestamp is taken before the read, so it marks when the grab began.
        frame.pts = hostNow();
        if (!image->read(root, area.x, area.y)) {
            // Nothing is posted, so the slot goes back at once. A failed read on a live
            // connection, such as an area briefly outside the root during a mode change, only
            // skips the tick, and the next display check picks up the change.
            inFlight_.release();
            if (connection_->broken()) {
                capLog("screen: the connection to the X server broke; no more frames");
                break;
            }
            continue;
        }
        auto target = pool->acquire();
        converter.convert(image->pixels(), image->stride(), area.width, area.height, order, *target);
        frame.image = std::move(target);
        // The slot is released only after deliver_ returns, so a slow consumer holds back the grab
        // loop through tryAcquire.
        queue_.async([this, frame = std::move(frame)] {
            deliver_(frame);
            inFlight_.release();
        });
    }
    // Reached on every way out: a stop request, a lost display or a broken connection.
    running_ = false;
    image.reset();  // detaches while the connection is still open
}

}  // namespace quill
