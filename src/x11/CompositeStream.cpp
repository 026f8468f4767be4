#include "x11/CompositeStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/HelperError.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "platform/SerialQueue.h"
#include "base/ShortSlices.h"
#include "base/ThreadName.h"
#include "x11/CompositeCapture.h"
#include "video/FrameBudget.h"
#include "video/FramePool.h"

namespace quill {
namespace {

// The most bytes of pictures that may wait for the recorder: 1080p keeps its
// queue depth (six frames, 19 MB), 4K gets three frames (12 MB each) rather
// than six; beyond the limit a frame is dropped rather than held.
constexpr size_t kQueuedPictureBytes = size_t(40) << 20;
// Pictures the frame pool has beyond the ones the screen queue may hold: the
// one being built and the one being encoded.
constexpr int kSparePooledFrames = 2;
// The most pictures out at once, and their most bytes: waiting in the screen
// queue and in the writer's, being encoded, being built. Beyond that a frame
// is dropped here, where it is counted, so an encoder that falls behind costs
// frames rather than memory, and steady capture never allocates a picture (at
// 4K a fresh one costs the kernel 3,000 page faults). Eight is what the
// writer's own queue takes; at 4K five pictures make 62 MB.
constexpr size_t kHeldPictureBytes = size_t(64) << 20;
constexpr int kMostHeldPictures = 8;
// While the picture stays the same, an idle frame goes out this often (the
// recorder drops them); the thread sleeps in between, so a still screen costs
// next to nothing.
constexpr double kIdleFrameInterval = 0.25;
// The slice the capture thread asks the scheduler for: about what composing
// and reading back a 1080p frame takes, well under the 2.8-3 ms a busy core's
// thread otherwise runs for before a woken thread gets it.
constexpr auto kCaptureSlice = std::chrono::microseconds(1000);
// Whole intervals from `from` to `to`; none when `to` is not later.
int64_t framesBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to,
                      std::chrono::steady_clock::duration interval) {
    return to > from ? int64_t((to - from) / interval) : 0;
}

}  // namespace

CompositeStream::CompositeStream(ContentFilter filter, StreamConfiguration configuration, StreamOutput& output,
                                 SystemAudioSource* systemAudio)
    : filter_(std::move(filter)),
      configuration_(std::move(configuration)),
      output_(output),
      systemAudio_(systemAudio),
      outputs_(output),
      videoInFlight_(picturesWithin(kQueuedPictureBytes, configuration_.width, configuration_.height,
                                    std::max(1, configuration_.queueDepth))) {}

CompositeStream::~CompositeStream() { stopCapture(); }

void CompositeStream::addStreamOutput(StreamOutputType type, SerialQueue& queue) {
    if (state_ != State::idle) throw PlatformError("stream outputs must be added before the capture starts");
    outputs_.add(type, queue);
}

void CompositeStream::startCapture() {
    if (state_ != State::idle) throw PlatformError("the stream was already started");
    if (configuration_.width <= 0 || configuration_.height <= 0) throw PlatformError("the stream's output size is empty");
    if (configuration_.minimumFrameIntervalTimescale <= 0) throw PlatformError("the stream's frame rate is not positive");
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    // The thread owns the promise: it may still be inside set_value when this
    // thread wakes up.
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { run(ready); });
    try {
        started.get();
    } catch (...) {
        thread_.join();
        state_ = State::stopped;
        throw;
    }
    state_ = State::running;
    outputs_.startSystemAudio(configuration_, systemAudio_);
}

void CompositeStream::stopCapture() {
    if (state_ != State::running) return;
    state_ = State::stopped;
    stop_.raise();
    outputs_.stopSystemAudio();
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // stopped from its own callback: it ends right after
    else
        thread_.join();
    // Let whatever was already queued be handled now, so that nothing reaches
    // the output after this returns.
    outputs_.drain();
}

void CompositeStream::run(std::promise<void>& ready) {
    setThreadName("quill.compose");
    // A change is stamped when this thread gets to it: it should not wait
    // for a busy core's running thread to use up its slice.
    if (!askForShortSlices(kCaptureSlice))
        capLog(std::string("screen capture: the scheduler refused short slices: ") + std::strerror(errno));
    const int width = configuration_.width, height = configuration_.height;
    const size_t pictures = size_t(std::max(videoInFlight_.limit() + kSparePooledFrames,
                                            picturesWithin(kHeldPictureBytes, width, height, kMostHeldPictures)));
    FramePool pool(width, height, pictures, pictures);
    std::unique_ptr<CompositeCapture> capture;
    try {
        // Pictures are made (their pages touched) by another thread while
        // this one sets up, rather than one by one in the first frames: at 4K
        // each cost the capture 40-80 ms there, and the frame times that
        // passed meanwhile were lost; at 1080p a change on a still screen
        // was grabbed 50-120 ms late on a busy machine (picturesMadeAhead).
        std::exception_ptr fillFailure;
        {
            std::jthread filler([&pool, &fillFailure, ahead = picturesMadeAhead(width, height, pictures)] {
                setThreadName("quill.prefill");
                try {
                    pool.prefill(ahead);
                } catch (...) {
                    fillFailure = std::current_exception();
                }
            });
            std::vector<int32_t> excluded = filter_.excludedProcessIDs;
            excluded.push_back(static_cast<int32_t>(getpid()));  // the camera bubble never shows
            capture = std::make_unique<CompositeCapture>(filter_, width, height, configuration_.sourceRect,
                                                         std::move(excluded));
            std::shared_ptr<NV12Image> scratch = pool.acquire();  // goes back to the pool
            if (!scratch) scratch = std::make_shared<NV12Image>(width, height);
            capture->warmUp(*scratch);
        }  // the filler is done
        if (fillFailure) std::rethrow_exception(fillFailure);
    } catch (...) {
        ready.set_exception(std::current_exception());
        return;
    }
    ready.set_value();
    captureLoop(*capture, pool);
}

void CompositeStream::captureLoop(CompositeCapture& capture, FramePool& pool) {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / configuration_.minimumFrameIntervalTimescale));
    const auto idleInterval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kIdleFrameInterval));
    bool first = true;
    auto nextFrame = Clock::now();  // the earliest time of the next complete frame
    auto lastFrame = Clock::time_point{};
    // Until when the picture is known to have stayed the same: no frame is
    // owed for the frame times before.
    auto quietUntil = Clock::now();
    while (!stop_.isRaised()) {
        capture.processEvents();
        if (auto why = capture.failure()) {
            output_.streamDidStop(*why);
            return;
        }
        auto now = Clock::now();
        bool changed = first || capture.changed();
        if (!changed) quietUntil = now;
        if (changed && now < nextFrame) {
            // Wait for the frame's time; events meanwhile go into this frame.
            stop_.waitUntil(nextFrame);
            continue;
        }
        if (!changed && now < lastFrame + idleInterval) {
            // Sleep until the X server reports something or an idle frame is due.
            stop_.waitUntil(lastFrame + idleInterval, capture.connectionFd());
            quietUntil = Clock::now();
            continue;
        }
        if (changed) {
            // Whole frame times that went by while the picture was changing
            // and this thread was busy (a long grab) or woke up late got no
            // frame: they count as lost.
            if (int64_t missed = framesBetween(std::max(nextFrame, quietUntil), now, interval); missed > 0)
                output_.streamDidLoseFrames(0, missed);
            // Frames keep their cadence while the picture keeps changing; the
            // first change after a pause goes out at once.
            nextFrame += interval;
            if (nextFrame <= now) nextFrame = now + interval;
        }
        lastFrame = now;
        // The recorder is behind: drop this frame. The damage stays, so the
        // next frame that goes out is a complete one.
        if (!outputs_.screenQueue()) continue;
        // A frame with new pixels that the recorder could not take is not
        // made at all: the work goes to the encoder that is behind.
        bool taken = (!changed || output_.streamCanTakeVideo()) && videoInFlight_.tryAcquire();
        std::shared_ptr<NV12Image> image;
        if (taken && changed && !(image = pool.acquire())) {
            videoInFlight_.release();  // every picture is still held downstream
            taken = false;
        }
        if (changed && !taken) output_.streamDidLoseFrames(1, 0);
        if (!taken) continue;

        VideoFrame frame;
        frame.pts = hostNow();
        frame.status = FrameStatus::idle;
        if (changed) {
            if (capture.grab(*image)) {
                frame.status = FrameStatus::complete;
                frame.image = std::move(image);
                first = false;
            } else {
                frame.status = FrameStatus::blank;
            }
        }
        if (auto why = capture.failure()) {
            videoInFlight_.release();
            output_.streamDidStop(*why);
            return;
        }
        deliverVideo(std::move(frame));
    }
}

void CompositeStream::deliverVideo(VideoFrame frame) {
    outputs_.screenQueue()->async([this, frame = std::move(frame)] {
        output_.streamDidOutputVideo(frame);
        videoInFlight_.release();
    });
}

}  // namespace quill
