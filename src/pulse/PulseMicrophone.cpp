/*
 * Records one PulseAudio source on a threaded main loop of its own: open() connects and looks up
 * the source's rate and channels, startRunning() opens a float record stream, and the read
 * callback stamps each chunk on the host clock and queues it on the serial queue. Every callback
 * runs on the loop's thread, and the public methods take the loop's lock and block in waitFor,
 * which the callbacks end with a signal. Queued deliveries share only the Delivery block with the
 * session, and its flag decides whether they still reach the callbacks. At most one error goes out
 * per start.
 */
#include "pulse/PulseMicrophone.h"

#include <pulse/rtclock.h>

#include <cmath>

#include "base/HelperError.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "platform/SerialQueue.h"

namespace quill {
namespace {

using namespace pulsecapture;

// A local sound server answers within milliseconds; these only bound a hung one.
constexpr double kConnectTimeout = 2.0;
constexpr double kStartTimeout = 5.0;
// How often the source's delay is asked for while recording: well within the
// time the timeline needs to see lost data (AudioTimeline::kLookahead / 2).
constexpr double kLatencyReportInterval = 0.05;
// A latency report can be older than this interval, so the interval has to stay below the
// timeline's margin.
static_assert(kLatencyReportInterval < AudioTimeline::kLookahead / 2);

}  // namespace

std::unique_ptr<PulseMicrophone> PulseMicrophone::open(const CaptureDevice& device, SerialQueue& queue,
                                                       CaptureCallbacks callbacks) {
    // The constructor is private, so make_unique cannot reach it; if connect() throws, the
    // unique_ptr destroys the half-made object, and the destructor copes with a null loop or
    // context.
    std::unique_ptr<PulseMicrophone> microphone(new PulseMicrophone(device, queue, std::move(callbacks)));
    microphone->connect();
    return microphone;
}

PulseMicrophone::PulseMicrophone(const CaptureDevice& device, SerialQueue& queue, CaptureCallbacks callbacks)
    : device_(device), queue_(queue), delivery_(std::make_shared<Delivery>()) {
    delivery_->callbacks = std::move(callbacks);
}

PulseMicrophone::~PulseMicrophone() {
    stopRunning();
    if (loop_) {
        {
            MainloopLock lock(loop_.get());
            // The state and subscription callbacks point at this object; once they are cleared
            // under the lock, stopping the loop joins its thread, and nothing calls back in
            // afterwards.
            if (context_) {
                pa_context_set_state_callback(context_.get(), nullptr, nullptr);
                pa_context_set_subscribe_callback(context_.get(), nullptr, nullptr);
            }
        }
        pa_threaded_mainloop_stop(loop_.get());
    }
    context_.reset();  // before the loop whose API it uses
}

template <typename Done>
bool PulseMicrophone::waitFor(Done done, double seconds) {
    // Called with the loop's lock held; pa_threaded_mainloop_wait releases it while asleep, so the
    // callbacks can run and signal. onTimeout sets timedOut_ at the deadline and signals, which
    // ends the loop.
    if (done()) return true;
    timedOut_ = false;
    pa_time_event* timer = pa_context_rttime_new(context_.get(), pa_rtclock_now() + pa_usec_t(seconds * 1e6),
                                                 onTimeout, this);
    while (!done() && !timedOut_) pa_threaded_mainloop_wait(loop_.get());
    if (timer) pa_threaded_mainloop_get_api(loop_.get())->time_free(timer);
    // done() is checked once more, so a wait that timed out just as its condition came true still
    // reports success.
    return done();
}

void PulseMicrophone::connect() {
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_) throw PlatformError("cannot make a sound server main loop");
    pa_threaded_mainloop_set_name(loop_.get(), "quill.pulse");
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), "quill-capture"));
    if (!context_) throw PlatformError("cannot make a sound server context");
    // The callback is set before connecting so that no state change is missed; each one signals
    // the waiter below.
    pa_context_set_state_callback(context_.get(), onContextState, this);
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw PlatformError(std::string("cannot reach the sound server: ") + lastError(context_.get()));
    if (pa_threaded_mainloop_start(loop_.get()) < 0) throw PlatformError("cannot start the sound server thread");

    MainloopLock lock(loop_.get());
    // Failed and terminated states also end the wait early; the check below tells them apart from
    // READY.
    auto settled = [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())) ||
                                pa_context_get_state(context_.get()) == PA_CONTEXT_READY; };
    if (!waitFor(settled, kConnectTimeout)) throw PlatformError("the sound server did not answer");
    if (pa_context_get_state(context_.get()) != PA_CONTEXT_READY)
        throw PlatformError(std::string("cannot reach the sound server: ") + lastError(context_.get()));

    // Dropping the operation's reference at scope end does not cancel it; onSourceInfo sets
    // sourceQueryDone_ at the end of the list or on an error reply.
    OperationPtr query(pa_context_get_source_info_by_name(context_.get(), device_.uniqueID.c_str(), onSourceInfo, this));
    if (!query || !waitFor([&] { return sourceQueryDone_; }, kConnectTimeout))
        throw PlatformError("the sound server did not answer");
    // A name the server does not know ends the reply with no entry, so sourceFound_ stays false.
    if (!sourceFound_) throw PlatformError("microphone \"" + device_.localizedName + "\" is not available");

    pa_context_set_subscribe_callback(context_.get(), onSubscription, this);
    // Source events let onSubscription see sourceIndex_ being removed; the operation's reference
    // is dropped at once.
    OperationPtr(pa_context_subscribe(context_.get(), PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr));
}

void PulseMicrophone::startRunning() {
    MainloopLock lock(loop_.get());
    // A stream already exists, running or still being set up.
    if (stream_) return;
    // Per-start state: one error report per start, a new stamper at the source's rate, and
    // capturedUntil_ back to 0.
    errorReported_ = false;
    stamper_.emplace(int(spec_.rate));
    capturedUntil_ = 0;
    // A null map lets libpulse pick the default layout for the channel count.
    const pa_channel_map* map = pa_channel_map_compatible(&channelMap_, &spec_) ? &channelMap_ : nullptr;
    stream_.reset(pa_stream_new(context_.get(), "quill microphone", &spec_, map));
    if (!stream_) {
        reportError(std::string("cannot make a record stream: ") + lastError(context_.get()));
        return;
    }
    pa_stream_set_state_callback(stream_.get(), onStreamState, this);
    pa_stream_set_read_callback(stream_.get(), onStreamRead, this);

    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    // One chunk per fragment: 256 frames × 2 channels × 4 bytes asks for 2048 bytes; the other
    // fields at -1 keep the server's defaults.
    attributes.fragsize = uint32_t(kChunkFrames * pa_frame_size(&spec_));
    // Stay on this source: when it goes away the stream fails instead of
    // quietly recording another device.
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                   PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    // Set before connecting: readAvailable drops data while it is false, and the first chunks can
    // arrive before the wait below ends.
    delivery_->delivering = true;
    if (pa_stream_connect_record(stream_.get(), device_.uniqueID.c_str(), &attributes, flags) < 0) {
        reportError(std::string("cannot record from the microphone: ") + lastError(context_.get()));
        closeStream();
        return;
    }
    auto settled = [&] {
        auto state = pa_stream_get_state(stream_.get());
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    };
    waitFor(settled, kStartTimeout);
    // A stream that failed was reported by its state callback; one that is
    // still being set up keeps going and becomes running when ready.
}

void PulseMicrophone::stopRunning() {
    // With no loop there is no stream; only the flags and the queue are settled.
    if (loop_) {
        MainloopLock lock(loop_.get());
        deliverHeld();  // what was held for its time stamps goes out before the end
        closeStream();
    }
    // Those deliveries run before we return; nothing is read any more.
    queue_.drain();
    delivery_->delivering = false;
    running_ = false;
    // Deliveries queued before this point run (and see the flag) before we return.
    queue_.drain();
}

void PulseMicrophone::catchUpTo(double hostTime, double seconds) {
    if (!loop_) return;
    MainloopLock lock(loop_.get());
    const double began = hostNow();
    // A closed or stopped stream, or a reported error, brings no more data, so the wait ends
    // early.
    bool caught = waitFor([&] { return !stream_ || !running_ || errorReported_ || capturedUntil_ >= hostTime; },
                          seconds);
    // Any other ending is logged with the time spent: began at 10.000, now 10.2504, gives "250
    // ms".
    if (caught && capturedUntil_ >= hostTime) return;
    capLog("microphone: its sound had not come up to the stop after " +
           std::to_string(std::lround((hostNow() - began) * 1000)) + " ms");
}

void PulseMicrophone::deliverHeld() {
    if (!stamper_) return;
    for (AudioSample& sample : stamper_->flush()) deliver(std::move(sample));
}

void PulseMicrophone::deliver(AudioSample sample) {
    // The lambda holds the shared Delivery, not this, so it can run after the session is gone; the
    // flag is read when it runs, so stopRunning also stops chunks already queued.
    queue_.async([delivery = delivery_, sample = std::move(sample)] {
        if (delivery->delivering && delivery->callbacks.audio) delivery->callbacks.audio(sample);
    });
}

void PulseMicrophone::closeStream() {
    if (!stream_) return;
    latencyReport_.reset();
    // Callbacks are cleared before the stream is released, so the terminated state caused by the
    // disconnect never reaches onStreamState as an error.
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
    stream_.reset();
    running_ = false;
}

void PulseMicrophone::reportError(const std::string& description) {
    // Only the first error after a start goes out; startRunning clears the flag.
    if (errorReported_) return;
    errorReported_ = true;
    queue_.async([delivery = delivery_, description] {
        if (delivery->delivering && delivery->callbacks.runtimeError) delivery->callbacks.runtimeError(description);
    });
}

void PulseMicrophone::requestLatencyReport(pa_stream* stream) {
    double now = hostNow();
    // Example: reads at 1.00, 1.03 and 1.06 s ask at 1.00 and 1.06. latencyAskedAt_ starts at 0,
    // so the first read always asks, unless a previous report is still running.
    if (now - latencyAskedAt_ < kLatencyReportInterval) return;
    if (latencyReport_ && pa_operation_get_state(latencyReport_.get()) == PA_OPERATION_RUNNING) return;
    latencyAskedAt_ = now;
    latencyReport_.reset(pa_stream_update_timing_info(stream, nullptr, nullptr));
}

void PulseMicrophone::readAvailable(pa_stream* stream) {
    requestLatencyReport(stream);
    const int channels = spec_.channels;
    const int rate = int(spec_.rate);
    const size_t frameBytes = sizeof(float) * size_t(channels);
    // Sound that waited this long was read late (this thread got no
    // processor time); the server keeps seconds of it before it loses any.
    if (size_t waiting = pa_stream_readable_size(stream);
        waiting != size_t(-1) && waiting / frameBytes > size_t(rate) / 5)
        capLog("microphone: read late, " + std::to_string(waiting / frameBytes * 1000 / size_t(rate)) +
               " ms of sound waited");
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // On a failed or empty peek the rest stays readable and is read at the next callback.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // The format was set to 32-bit float in onSourceInfo, so this division counts whole
        // frames.
        int frames = int(bytes / (sizeof(float) * size_t(channels)));
        if (!data) {
            // A hole in the stream: the time line moves on by its length.
            capLog("microphone: the sound server reports " + std::to_string(frames * 1000 / rate) +
                   " ms of the stream lost");
            stamper_->skip(frames);
        } else if (delivery_->delivering) {
            double arrival = hostNow();
            double latency = sourceLatency(stream);
            // capturedUntil_ only moves forward: arrival 5.000 s with 0.010 s of source delay
            // makes it 4.990.
            if (arrival - latency > capturedUntil_) {
                capturedUntil_ = arrival - latency;
                pa_threaded_mainloop_signal(loop_.get(), 0);   // for catchUpTo
            }
            AudioSample chunk;
            chunk.sampleRate = rate;
            chunk.channels = channels;
            const float* first = static_cast<const float*>(data);
            chunk.data.assign(first, first + size_t(frames) * size_t(channels));
            // The stamper may hold a chunk back and return none, one or several, each of which is
            // queued.
            for (AudioSample& sample : stamper_->add(std::move(chunk), arrival, latency))
                deliver(std::move(sample));
        }
        // Each peek that returned data is matched by a drop, including a hole.
        pa_stream_drop(stream);
    }
}

void PulseMicrophone::onContextState(pa_context* context, void* self) {
    auto& mic = *static_cast<PulseMicrophone*>(self);
    // A lost connection is reported only while recording; the signal also ends connect()'s wait.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && mic.running_)
        mic.reportError(std::string("lost the connection to the sound server: ") + lastError(context));
    pa_threaded_mainloop_signal(mic.loop_.get(), 0);
}

void PulseMicrophone::onStreamState(pa_stream* stream, void* self) {
    auto& mic = *static_cast<PulseMicrophone*>(self);
    switch (pa_stream_get_state(stream)) {
    // running_ is atomic because isRunning reads it from other threads.
    case PA_STREAM_READY: mic.running_ = true; break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        mic.running_ = false;
        // Chunks held for their stamps go out before the error. closeStream clears this callback
        // first, so only ends that the server causes reach here.
        mic.deliverHeld();
        mic.reportError("microphone \"" + mic.device_.localizedName +
                        "\" stopped: " + lastError(pa_stream_get_context(stream)));
        break;
    default: break;
    }
    pa_threaded_mainloop_signal(mic.loop_.get(), 0);
}

void PulseMicrophone::onStreamRead(pa_stream* stream, size_t, void* self) {
    static_cast<PulseMicrophone*>(self)->readAvailable(stream);
}

void PulseMicrophone::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto& mic = *static_cast<PulseMicrophone*>(self);
    // The callback is called once per matching source with eol 0, then once more with eol non-zero
    // at the end of the list or on an error.
    if (eol == 0 && info) {
        mic.sourceFound_ = true;
        mic.sourceIndex_ = info->index;
        mic.spec_ = info->sample_spec;
        // Float32 in native order replaces the source's own format; the rate and channels stay the
        // source's.
        mic.spec_.format = PA_SAMPLE_FLOAT32NE;
        mic.channelMap_ = info->channel_map;
        return;
    }
    mic.sourceQueryDone_ = true;
    pa_threaded_mainloop_signal(mic.loop_.get(), 0);
}

void PulseMicrophone::onSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
    auto& mic = *static_cast<PulseMicrophone*>(self);
    bool sourceRemoved = (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE &&
                         (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    // Removals are reported only for this source, and only while a stream exists.
    if (sourceRemoved && index == mic.sourceIndex_ && mic.stream_)
        mic.reportError("microphone \"" + mic.device_.localizedName + "\" was disconnected");
}

void PulseMicrophone::onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto& mic = *static_cast<PulseMicrophone*>(self);
    mic.timedOut_ = true;
    pa_threaded_mainloop_signal(mic.loop_.get(), 0);
}

}  // namespace quill
