#include "wayland/ScreencopyCaptureSession.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <wayland-client.h>

#include "base/HelperError.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/ThreadName.h"
#include "platform/SerialQueue.h"
#include "video/FramePool.h"
#include "wayland/CastCrop.h"
#include "wayland/CastFrameConverter.h"
#include "wayland/ScreencopyFormat.h"
#include "wayland/ShmBuffer.h"
#include "wayland/WaylandClient.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace quill {
namespace {

using Clock = std::chrono::steady_clock;

// Frames that may wait for the queue: the one being handled and two more.
// No copy is asked for while they are all taken, so the compositor does not
// copy frames that would be discarded as late.
constexpr int kFramesInFlight = 3;
// How soon a copy held back by a busy recorder is tried again.
constexpr auto kBusyRetry = std::chrono::milliseconds(2);
// Pictures kept for reuse: those in flight, the one being converted and the
// one the encoder still reads.
constexpr size_t kPooledFrames = size_t(kFramesInFlight) + 2;
// Copies that fail one after the other before the output counts as gone
// (a removed output fails every copy at once).
constexpr int kFailuresInARow = 20;
// How long the thread sleeps while a copy waits for the screen to change.
constexpr auto kIdleWait = std::chrono::milliseconds(250);
// The first version whose copy waits for a change, and the first that says
// when every buffer kind was offered.
constexpr uint32_t kVersionWithDamage = 2, kVersionWithBufferDone = 3;

struct FrameRelease {
    void operator()(zwlr_screencopy_frame_v1* frame) const { zwlr_screencopy_frame_v1_destroy(frame); }
};
using FramePtr = std::unique_ptr<zwlr_screencopy_frame_v1, FrameRelease>;

}  // namespace

// The copy thread's own state: the frame being copied, its buffer and the
// conversion into video pictures.
struct ScreencopyCaptureSession::Copier {
    ScreencopyCaptureSession& session;
    wl_output* output;
    FramePool pool;
    CastFrameConverter converter;
    std::optional<PixelRect> startCrop;  // the first copy's crop

    FramePtr frame;             // the copy under way, if any
    std::unique_ptr<ShmBuffer> buffer;
    // What the compositor said of the copy under way.
    struct Offer {
        uint32_t format = 0;
        int width = 0, height = 0, stride = 0;
        bool shm = false;
        bool yInverted = false;
    } offer;
    std::vector<uint8_t> upright;  // an inverted copy turned upright

    Clock::time_point requestedAt{};
    int failuresInARow = 0;
    uint64_t copied = 0, delivered = 0;
    std::optional<std::string> failure;  // the copy cannot go on
    bool firstOutcome = false;           // a copy came or failed

    Copier(ScreencopyCaptureSession& s, wl_output* o)
        : session(s), output(o), pool(s.target_.width, s.target_.height, kPooledFrames) {}

    void request() {
        offer = Offer{};
        requestedAt = Clock::now();
        frame.reset(zwlr_screencopy_manager_v1_capture_output(session.client_->screencopy(), 0, output));
        static const zwlr_screencopy_frame_v1_listener listener = {
            &Copier::onBuffer, &Copier::onFlags, &Copier::onReady, &Copier::onFailed,
            &Copier::onDamage, &Copier::onDmabuf, &Copier::onBufferDone};
        zwlr_screencopy_frame_v1_add_listener(frame.get(), &listener, this);
    }

    static void onBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
                         uint32_t stride) {
        auto* self = static_cast<Copier*>(data);
        self->offer.format = format;
        self->offer.width = int(width);
        self->offer.height = int(height);
        self->offer.stride = int(stride);
        self->offer.shm = true;
        // Before version 3 this is the only offer, and nothing says it is complete.
        if (self->session.client_->screencopyVersion() < kVersionWithBufferDone) self->copy();
    }
    static void onDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
    static void onBufferDone(void* data, zwlr_screencopy_frame_v1*) { static_cast<Copier*>(data)->copy(); }
    static void onFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
        static_cast<Copier*>(data)->offer.yInverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    }
    static void onDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void onReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
        static_cast<Copier*>(data)->ready();
    }
    static void onFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Copier*>(data)->failed(); }

    void copy() {
        if (!offer.shm) return fail("the compositor offers no shared-memory buffer for the screen");
        if (!shmPixelOrder(offer.format))
            return fail("the compositor offers the screen in no format this recorder reads (wl_shm format " +
                        std::to_string(offer.format) + ")");
        try {
            if (!buffer || !buffer->fits(offer.format, offer.width, offer.height, offer.stride))
                buffer = std::make_unique<ShmBuffer>(session.client_->shm(), offer.format, offer.width, offer.height,
                                                     offer.stride);
        } catch (const PlatformError& error) {
            return fail(error.what());
        }
        if (session.client_->screencopyVersion() >= kVersionWithDamage)
            zwlr_screencopy_frame_v1_copy_with_damage(frame.get(), buffer->buffer());
        else
            zwlr_screencopy_frame_v1_copy(frame.get(), buffer->buffer());
    }

    void fail(const std::string& why) {
        frame.reset();
        firstOutcome = true;
        if (!failure) failure = why;
    }

    void failed() {
        frame.reset();
        firstOutcome = true;
        if (++failuresInARow >= kFailuresInARow && !failure)
            failure = "the compositor failed " + std::to_string(failuresInARow) + " copies of the output in a row";
    }

    void ready() {
        frame.reset();
        firstOutcome = true;
        failuresInARow = 0;
        ++copied;
        const double pts = hostNow();
        if (!session.inFlight_.tryAcquire()) return;  // late: the recorder is still busy
        const uint8_t* pixels = buffer->pixels();
        int stride = buffer->stride();
        if (offer.yInverted) pixels = turnUpright(stride);
        const ScreencopyTarget& target = session.target_;
        PixelRect crop = castCropRect(castPicture(buffer->width(), buffer->height(), std::nullopt,
                                                  target.logicalWidth, target.logicalHeight, Point{}),
                                      target.crop);
        if (crop.width <= 0 || crop.height <= 0) {
            session.inFlight_.release();
            return;
        }
        // The first copy has the size the video was planned for.
        if (!startCrop) startCrop = crop;
        bool startSize = crop.width == startCrop->width && crop.height == startCrop->height;
        auto picture = pool.acquire();
        converter.convert(pixels, stride, *shmPixelOrder(offer.format), crop, startSize, *picture);
        VideoFrame videoFrame;
        videoFrame.pts = pts;
        videoFrame.image = std::move(picture);
        ++delivered;
        session.queue_.async([&s = session, videoFrame = std::move(videoFrame)] {
            s.deliver_(videoFrame);
            s.inFlight_.release();
        });
    }

    // The buffer's rows in the other order.
    const uint8_t* turnUpright(int stride) {
        const size_t row = size_t(stride), rows = size_t(buffer->height());
        upright.resize(row * rows);
        for (size_t i = 0; i < rows; ++i) std::memcpy(upright.data() + i * row, buffer->pixels() + (rows - 1 - i) * row, row);
        return upright.data();
    }
};

ScreencopyCaptureSession::ScreencopyCaptureSession(std::unique_ptr<WaylandClient> client, ScreencopyTarget target,
                                                   SerialQueue& queue, std::function<void(const VideoFrame&)> deliver)
    : client_(std::move(client)),
      target_(std::move(target)),
      queue_(queue),
      deliver_(std::move(deliver)),
      inFlight_(kFramesInFlight) {}

ScreencopyCaptureSession::~ScreencopyCaptureSession() { stopRunning(); }

void ScreencopyCaptureSession::startRunning() {
    if (started_) return;
    started_ = true;
    auto ready = std::make_shared<std::promise<void>>();
    std::future<void> started = ready->get_future();
    thread_ = std::thread([this, ready] {
        setThreadName("quill.screencopy");
        wl_display* display = client_->display();
        wl_output* output = client_->output(target_.outputName);
        if (!output) {
            ready->set_exception(std::make_exception_ptr(PlatformError("the output " + target_.outputName + " is gone")));
            return;
        }
        Copier copier(*this, output);
        const auto interval = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / std::max(1, target_.framesPerSecond)));
        bool announced = false;
        auto nextRequest = Clock::now();
        while (true) {
            if (!copier.frame && !copier.failure && Clock::now() >= nextRequest) {
                if (inFlight_.count() < inFlight_.limit()) copier.request();
                else nextRequest = Clock::now() + kBusyRetry;
            }
            while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
            if (wl_display_flush(display) < 0 && errno != EAGAIN) {
                wl_display_cancel_read(display);
                copier.failure = copier.failure.value_or("the connection to the compositor broke");
            } else {
                auto wakeAt = copier.frame ? Clock::now() + kIdleWait : nextRequest;
                if (stop_.waitUntil(wakeAt, wl_display_get_fd(display))) {
                    wl_display_cancel_read(display);
                    break;
                }
                if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
                    copier.failure = copier.failure.value_or("the connection to the compositor broke");
            }
            if (!copier.frame && nextRequest <= copier.requestedAt) {
                // The next copy keeps the cadence; one that came late goes out at once.
                nextRequest = std::max(copier.requestedAt + interval, Clock::now());
            }
            if (!announced && (copier.firstOutcome || copier.failure)) {
                announced = true;
                if (copier.copied > 0) {
                    running_ = true;
                    ready->set_value();
                } else {
                    ready->set_exception(std::make_exception_ptr(
                        PlatformError(copier.failure.value_or("the compositor could not copy the output"))));
                    return;
                }
            }
            if (copier.failure) {
                capLog("screen: " + *copier.failure + "; no more frames");
                break;
            }
        }
        running_ = false;
        capLog("screen: the compositor copied " + std::to_string(copier.copied) + " frames; " +
               std::to_string(copier.delivered) + " went to the recorder");
        if (!announced) ready->set_exception(std::make_exception_ptr(PlatformError("the screen copy was stopped")));
    });
    try {
        started.get();
    } catch (const std::exception& error) {
        thread_.join();
        throw PlatformError(std::string("cannot copy the screen: ") + error.what());
    }
}

void ScreencopyCaptureSession::stopRunning() {
    if (!thread_.joinable()) return;
    stop_.raise();
    thread_.join();
    queue_.drain();  // nothing is delivered after this returns
}

}  // namespace quill
