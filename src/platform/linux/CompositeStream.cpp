/*
 * Runs a screen capture on its own thread, which builds frames from a CompositeCapture on a fixed
 * tick and hands them, along with optional system audio chunks, to StreamOutput through
 * caller-supplied serial queues. Outputs must be added while idle. startCapture spawns the thread
 * and waits until the capture object exists, rethrowing its construction error. stopCapture wakes
 * the sleeping loop through stopLock_ and stopWake_, stops audio, joins the thread and drains both
 * queues. Each delivery takes a slot from videoInFlight_ or audioInFlight_ before it is queued and
 * returns it after the output handled it, so a stuck consumer causes drops, not a growing backlog.
 */
#include "platform/linux/CompositeStream.h"

#include <unistd.h>

#include <chrono>

#include "app/HelperError.h"
#include "app/HostClock.h"
#include "app/Output.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadName.h"
#include "platform/linux/CompositeCapture.h"
#include "platform/linux/FramePool.h"
#include "platform/linux/PulseSystemAudio.h"

namespace quill {
namespace {

// Idle pictures the frame pool keeps: enough for the frames the recorder may
// hold plus the one being built.
constexpr size_t kPooledFrames = 8;
// Audio chunks (10 ms each) that may wait for the audio queue; more means the
// queue is stuck, and newer chunks are dropped.
constexpr int kAudioChunksInFlight = 200;

}  // namespace

// At least one video slot, even when queueDepth is zero or negative.
CompositeStream::CompositeStream(ContentFilter filter, StreamConfiguration configuration, StreamOutput& output)
    : filter_(std::move(filter)),
      configuration_(std::move(configuration)),
      output_(output),
      videoInFlight_(std::max(1, configuration_.queueDepth)),
      audioInFlight_(kAudioChunksInFlight) {}

CompositeStream::~CompositeStream() { stopCapture(); }

void CompositeStream::addStreamOutput(StreamOutputType type, SerialQueue& queue) {
    if (state_ != State::idle) throw PlatformError("stream outputs must be added before the capture starts");
    switch (type) {
        case StreamOutputType::screen:
            if (screenQueue_) throw PlatformError("the stream already has a screen output");
            screenQueue_ = &queue;
            return;
        case StreamOutputType::audio:
            if (audioQueue_) throw PlatformError("the stream already has an audio output");
            audioQueue_ = &queue;
            return;
    }
    // Reached only for a type value outside the enumerators.
    throw PlatformError("unknown stream output type");
}

void CompositeStream::startCapture() {
    if (state_ != State::idle) throw PlatformError("the stream was already started");
    if (configuration_.width <= 0 || configuration_.height <= 0) throw PlatformError("the stream's output size is empty");
    if (configuration_.minimumFrameIntervalTimescale <= 0) throw PlatformError("the stream's frame rate is not positive");
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    // Capturing `ready` by reference holds because this thread blocks on `started` until run has
    // set it, and run never touches it afterwards.
    thread_ = std::thread([this, &ready] { run(ready); });
    try {
        started.get();
    } catch (...) {
        // run has already returned after set_exception, so this join only waits for the thread to
        // end; the stream stays stopped and cannot be started again.
        thread_.join();
        state_ = State::stopped;
        throw;
    }
    state_ = State::running;
    // Audio starts only once the compose thread runs; if it fails to start, the stream carries on
    // with video only.
    if (configuration_.capturesAudio && audioQueue_) {
        audio_ = std::make_unique<PulseSystemAudio>(configuration_.sampleRate, configuration_.channelCount,
                                                    [this](AudioSample sample) { deliverAudio(std::move(sample)); });
        if (!audio_->start()) audio_.reset();
    }
}

void CompositeStream::stopCapture() {
    // A second stop, or a stop before start, does nothing; the destructor relies on this.
    if (state_ != State::running) return;
    state_ = State::stopped;
    {
        std::lock_guard<std::mutex> guard(stopLock_);
        // Set under the lock, so sleepUntil cannot check the flag and then miss the notify.
        stopping_ = true;
    }
    stopWake_.notify_all();
    // Audio is stopped before the queues are drained below.
    if (audio_) audio_->stop();
    // A thread cannot join itself, so a stop from inside its own callback detaches instead.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // stopped from its own callback: it ends right after
    else
        thread_.join();
    // Let whatever was already queued be handled now, so that nothing reaches
    // the output after this returns.
    if (screenQueue_) screenQueue_->drain();
    if (audioQueue_) audioQueue_->drain();
}

bool CompositeStream::sleepUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(stopLock_);
    // True when the deadline passed without a stop; false as soon as stopping_ is set.
    return !stopWake_.wait_until(guard, deadline, [this] { return stopping_; });
}

void CompositeStream::run(std::promise<void>& ready) {
    setThreadName("quill.compose");
    std::unique_ptr<CompositeCapture> capture;
    try {
        std::vector<int32_t> excluded = filter_.excludedProcessIDs;
        excluded.push_back(static_cast<int32_t>(getpid()));  // the camera bubble never shows
        capture = std::make_unique<CompositeCapture>(filter_, configuration_.width, configuration_.height,
                                                     configuration_.sourceRect, std::move(excluded));
    } catch (...) {
        ready.set_exception(std::current_exception());
        return;
    }
    ready.set_value();  // `ready` is gone after this
    // The capture is destroyed on this thread once the loop ends by stop or failure.
    captureLoop(*capture);
}

void CompositeStream::captureLoop(CompositeCapture& capture) {
    using Clock = std::chrono::steady_clock;
    // One tick per 1/timescale seconds; a timescale of 30 gives about 33.3 ms.
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / configuration_.minimumFrameIntervalTimescale));
    FramePool pool(configuration_.width, configuration_.height, kPooledFrames);
    bool first = true;
    // The first deadline is now, so the first tick runs at once.
    auto deadline = Clock::now();
    while (sleepUntil(deadline)) {
        // Ticks on fixed deadlines; after a stall, the missed ones are skipped.
        deadline += interval;
        // With a 33 ms interval and a 100 ms stall, the deadline would lie in the past; it
        // restarts at now plus 33 ms instead of firing the missed ticks back to back.
        if (auto now = Clock::now(); deadline < now) deadline = now + interval;

        capture.processEvents();
        // Checked before a video slot is taken, so nothing needs returning here.
        if (auto why = capture.failure()) {
            output_.streamDidStop(*why);
            return;
        }
        // The recorder is behind: drop this frame. The damage stays, so the
        // next frame that goes out is a complete one.
        if (!screenQueue_ || !videoInFlight_.tryAcquire()) continue;

        VideoFrame frame;
        frame.pts = hostNow();
        // The first frame is always grabbed so the recorder starts from a full picture; after that
        // only changes are grabbed, and idle frames carry no image.
        if (first || capture.changed()) {
            auto image = pool.acquire();
            // On a failed grab the frame goes out blank and `first` stays true, so the next tick
            // grabs again.
            if (capture.grab(*image)) {
                frame.status = FrameStatus::complete;
                frame.image = std::move(image);
                first = false;
            } else {
                frame.status = FrameStatus::blank;
            }
        } else {
            frame.status = FrameStatus::idle;
        }
        if (auto why = capture.failure()) {
            // This frame is never delivered, so its slot is returned here.
            videoInFlight_.release();
            output_.streamDidStop(*why);
            return;
        }
        deliverVideo(std::move(frame));
    }
}

void CompositeStream::deliverVideo(VideoFrame frame) {
    // The slot is returned only after the output has handled the frame, so the limit covers frames
    // waiting and frames being handled.
    screenQueue_->async([this, frame = std::move(frame)] {
        output_.streamDidOutputVideo(frame);
        videoInFlight_.release();
    });
}

void CompositeStream::deliverAudio(AudioSample sample) {
    // With 200 chunks pending, this chunk is dropped.
    if (!audioInFlight_.tryAcquire()) return;
    audioQueue_->async([this, sample = std::move(sample)] {
        output_.streamDidOutputAudio(sample);
        audioInFlight_.release();
    });
}
}  // namespace quill
