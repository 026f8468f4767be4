#include "wayland/PortalStream.h"

#include <chrono>

#include "base/HelperError.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "platform/SerialQueue.h"
#include "base/ThreadName.h"
#include "wayland/ScreenCastPortal.h"

namespace quill {
namespace {

// How long the pacing thread sleeps when nothing happens.
constexpr auto kIdleWait = std::chrono::milliseconds(250);

}  // namespace

PortalStream::PortalStream(std::unique_ptr<ScreenCastGrant> grant, std::unique_ptr<PipeWireCast> cast,
                           CastTarget target, StreamConfiguration configuration, StreamOutput& output,
                           SystemAudioSource* systemAudio)
    : grant_(std::move(grant)),
      target_(std::move(target)),
      configuration_(std::move(configuration)),
      output_(output),
      systemAudio_(systemAudio),
      outputs_(output),
      videoInFlight_(std::max(1, configuration_.queueDepth)),
      cast_(std::move(cast)) {}

PortalStream::~PortalStream() { stopCapture(); }

void PortalStream::addStreamOutput(StreamOutputType type, SerialQueue& queue) {
    if (state_ != State::idle) throw PlatformError("stream outputs must be added before the capture starts");
    outputs_.add(type, queue);
}

void PortalStream::startCapture() {
    if (state_ != State::idle) throw PlatformError("the stream was already started");
    if (configuration_.width <= 0 || configuration_.height <= 0) throw PlatformError("the stream's output size is empty");
    if (configuration_.minimumFrameIntervalTimescale <= 0) throw PlatformError("the stream's frame rate is not positive");
    try {
        if (cast_) cast_->retarget(target_);
        else cast_ = std::make_unique<PipeWireCast>(*grant_, target_);
    } catch (...) {
        state_ = State::stopped;
        throw;
    }
    state_ = State::running;
    pacer_ = std::thread([this] { pace(); });
    outputs_.startSystemAudio(configuration_, systemAudio_);
}

void PortalStream::stopCapture() {
    if (state_ != State::running) return;
    state_ = State::stopped;
    outputs_.stopSystemAudio();
    cast_->stop();
    cast_->mailbox().stop();
    if (pacer_.get_id() == std::this_thread::get_id())
        pacer_.detach();  // stopped from its own callback: it ends right after
    else
        pacer_.join();
    outputs_.drain();
    capLog("screen: the cast sent " + std::to_string(cast_->mailbox().posted()) + " frames; " +
           std::to_string(delivered_) + " went to the recorder");
    grant_.reset();  // closes the portal session
}

void PortalStream::pace() {
    setThreadName("quill.cast.pace");
    using Clock = CastMailbox::Clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / configuration_.minimumFrameIntervalTimescale));
    // The compositor paces its frames itself; they come with some jitter. A
    // frame that comes up to half an interval before its slot goes out at
    // once rather than being replaced by the next one while it waits.
    const auto early = interval / 2;
    auto nextFrame = Clock::now();  // the slot of the next frame
    std::shared_ptr<const NV12Image> pending;
    while (true) {
        // Until the next frame's time has come, newer frames replace the pending one.
        auto wakeAt = pending ? nextFrame - early : Clock::now() + kIdleWait;
        CastMailbox::Taken taken = cast_->mailbox().waitUntil(wakeAt);
        for (const auto& warning : taken.warnings) output_.streamDidWarn(warning);
        if (taken.stopped) return;
        if (taken.failure) {
            output_.streamDidStop(*taken.failure);
            return;
        }
        if (taken.image) pending = std::move(taken.image);
        auto now = Clock::now();
        if (!pending || now < nextFrame - early) continue;
        // Frames keep their cadence while the picture keeps changing; the
        // first change after a pause goes out at once.
        nextFrame += interval;
        if (nextFrame <= now) nextFrame = now + interval;
        // The recorder is behind: the frame waits for the next slot (a newer
        // one may replace it meanwhile).
        if (!outputs_.screenQueue() || !videoInFlight_.tryAcquire()) continue;
        deliverVideo(std::move(pending));
        pending.reset();
        ++delivered_;
    }
}

void PortalStream::deliverVideo(std::shared_ptr<const NV12Image> image) {
    VideoFrame frame;
    frame.pts = hostNow();
    frame.status = FrameStatus::complete;
    frame.image = std::move(image);
    outputs_.screenQueue()->async([this, frame = std::move(frame)] {
        output_.streamDidOutputVideo(frame);
        videoInFlight_.release();
    });
}

}  // namespace quill
