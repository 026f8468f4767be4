#include "pulse/PulseSystemAudio.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "base/HostClock.h"
#include "base/Log.h"
#include "pulse/PulseCaptureHandles.h"

namespace quill {
namespace {

// How long the sound server may take to accept the connection and the stream.
constexpr double kConnectTimeout = 3.0;

using pulsecapture::MainloopLock;
using pulsecapture::OperationPtr;

// What the server-information queries fill in, on the sound thread under the
// mainloop lock.
struct SinkQuery {
    std::string sink;
    std::string monitor;
};

}  // namespace

// libpulse hands its mutexes and memory blocks between its threads through
// atomics of its own, which ThreadSanitizer cannot see in the uninstrumented
// library, so it reports races on them (first lock of a new mutex, free of a
// block another thread made). Only reports with those libpulse frames are
// suppressed; locking the mainloop still orders our own data. Every binary
// with system audio links this file, so the suppression is built in.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
    return "race:pa_mutex_lock\nrace:pa_xfree\n";
}
#endif

PulseSystemAudio::PulseSystemAudio(int sampleRate, int channels, Deliver deliver, Ended ended)
    : sampleRate_(sampleRate),
      channels_(channels),
      deliver_(std::move(deliver)),
      ended_(std::move(ended)),
      stamper_(sampleRate) {}

PulseSystemAudio::~PulseSystemAudio() { stop(); }

// Every state change the start waits for wakes the waiter; a time event of
// the main loop wakes it at the deadline.
template <typename Probe>
bool PulseSystemAudio::waitForState(Probe probe, double seconds) {
    pa_threaded_mainloop* mainloop = mainloop_.get();
    MainloopLock lock(mainloop);
    struct Deadline {
        pa_threaded_mainloop* mainloop;
        bool passed = false;
    } deadline{mainloop};
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(seconds * PA_USEC_PER_SEC));
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto& reached = *static_cast<Deadline*>(data);
            reached.passed = true;
            pa_threaded_mainloop_signal(reached.mainloop, 0);
        },
        &deadline);
    std::optional<bool> settled = probe();
    while (!settled && !deadline.passed) {
        pa_threaded_mainloop_wait(mainloop);
        settled = probe();
    }
    api->time_free(timer);
    return settled.value_or(false);
}

// Wakes the thread in waitForState.
void PulseSystemAudio::wake(void* mainloop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0); }

bool PulseSystemAudio::start() {
    auto fail = [this](const std::string& why) {
        capLog("system audio: " + why + "; recording without system audio");
        stop();
        return false;
    };
    auto serverError = [this] {
        MainloopLock lock(mainloop_.get());
        return std::string(pa_strerror(pa_context_errno(context_.get())));
    };

    mainloop_.reset(pa_threaded_mainloop_new());
    if (!mainloop_) return fail("cannot make a PulseAudio main loop");
    pa_threaded_mainloop_set_name(mainloop_.get(), "quill.sysaudio");
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(mainloop_.get()), "quill-capture"));
    if (!context_) return fail("cannot make a PulseAudio context");
    pa_context_set_state_callback(
        context_.get(), [](pa_context*, void* mainloop) { wake(mainloop); }, mainloop_.get());
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail("no sound server (" + std::string(pa_strerror(pa_context_errno(context_.get()))) + ")");
    if (pa_threaded_mainloop_start(mainloop_.get()) < 0) return fail("cannot start the PulseAudio main loop");
    running_ = true;

    bool connected = waitForState([this]() -> std::optional<bool> {
        switch (pa_context_get_state(context_.get())) {
            case PA_CONTEXT_READY: return true;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED: return false;
            default: return std::nullopt;
        }
    }, kConnectTimeout);
    if (!connected) return fail("no sound server (" + serverError() + ")");

    // The monitor source of the default sink, by name: PipeWire's server
    // takes "@DEFAULT_MONITOR@" for the default source, a microphone.
    std::optional<std::string> monitor = defaultSinkMonitor();
    if (!monitor) return fail("the sound server has no default sink");

    {
        MainloopLock lock(mainloop_.get());
        pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(sampleRate_), static_cast<uint8_t>(channels_)};
        pa_channel_map map{};
        pa_channel_map_init_auto(&map, static_cast<unsigned>(channels_), PA_CHANNEL_MAP_DEFAULT);
        stream_.reset(pa_stream_new(context_.get(), "system audio", &sampleSpec, &map));
        if (stream_) {
            pa_stream_set_state_callback(stream_.get(), onStreamState, this);
            pa_stream_set_read_callback(stream_.get(), onRead, this);
            pa_buffer_attr attributes{};
            attributes.maxlength = static_cast<uint32_t>(-1);
            attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
            attributes.fragsize = static_cast<uint32_t>(pulsecapture::kChunkFrames * pa_frame_size(&sampleSpec));
            auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                        PA_STREAM_INTERPOLATE_TIMING);
            if (pa_stream_connect_record(stream_.get(), monitor->c_str(), &attributes, flags) < 0)
                stream_.reset();
        }
    }
    if (!stream_) return fail("cannot record the default sink's monitor (" + serverError() + ")");
    bool streaming = waitForState([this]() -> std::optional<bool> {
        switch (pa_stream_get_state(stream_.get())) {
            case PA_STREAM_READY: return true;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED: return false;
            default: return std::nullopt;
        }
    }, kConnectTimeout);
    if (!streaming) return fail("cannot record the default sink's monitor (" + serverError() + ")");
    return true;
}

std::optional<std::string> PulseSystemAudio::defaultSinkMonitor() {
    SinkQuery query;
    // Runs a query to its end; the operation is let go under the lock, like
    // everything else of the context.
    auto run = [this](auto start) {
        OperationPtr operation;
        {
            MainloopLock lock(mainloop_.get());
            operation.reset(start());
            if (operation)
                pa_operation_set_state_callback(
                    operation.get(), [](pa_operation*, void* mainloop) { wake(mainloop); }, mainloop_.get());
        }
        bool done = operation && waitForState([&]() -> std::optional<bool> {
            pa_operation_state_t state = pa_operation_get_state(operation.get());
            if (state == PA_OPERATION_RUNNING) return std::nullopt;
            return state == PA_OPERATION_DONE;
        }, kConnectTimeout);
        MainloopLock lock(mainloop_.get());
        operation.reset();
        return done;
    };
    bool answered = run([&] {
        return pa_context_get_server_info(
            context_.get(),
            [](pa_context*, const pa_server_info* info, void* data) {
                if (info && info->default_sink_name) static_cast<SinkQuery*>(data)->sink = info->default_sink_name;
            },
            &query);
    });
    std::string sink;
    {
        MainloopLock lock(mainloop_.get());
        sink = query.sink;
    }
    if (!answered || sink.empty()) return std::nullopt;
    answered = run([&] {
        return pa_context_get_sink_info_by_name(
            context_.get(), sink.c_str(),
            [](pa_context*, const pa_sink_info* info, int endOfList, void* data) {
                if (!endOfList && info && info->monitor_source_name)
                    static_cast<SinkQuery*>(data)->monitor = info->monitor_source_name;
            },
            &query);
    });
    MainloopLock lock(mainloop_.get());
    if (!answered || query.monitor.empty()) return std::nullopt;
    return query.monitor;
}

void PulseSystemAudio::stop() {
    if (running_) {
        {
            MainloopLock lock(mainloop_.get());
            if (stream_) {
                pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
                pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
                pa_stream_disconnect(stream_.get());
            }
            // What was held for its time stamps goes out now, before the end.
            for (AudioSample& held : stamper_.flush()) deliver_(std::move(held));
        }
        pa_threaded_mainloop_stop(mainloop_.get());  // joins the sound thread
        running_ = false;
    }
    stream_.reset();
    if (context_) pa_context_set_state_callback(context_.get(), nullptr, nullptr);
    context_.reset();
    mainloop_.reset();
}

void PulseSystemAudio::catchUpTo(double hostTime, double seconds) {
    if (!running_) return;
    const double began = hostNow();
    bool caught = waitForState(
        [&]() -> std::optional<bool> {
            if (capturedUntil_ >= hostTime) return true;
            if (!stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) return false;
            return std::nullopt;
        },
        seconds);
    if (!caught)
        capLog("system audio: its sound had not come up to the stop after " +
               std::to_string(std::lround((hostNow() - began) * 1000)) + " ms");
}

void PulseSystemAudio::onStreamState(pa_stream* stream, void* self) {
    auto& audio = *static_cast<PulseSystemAudio*>(self);
    wake(audio.mainloop_.get());
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) audio.wasReady_ = true;
    // A failure during start-up is reported by start().
    bool ended = state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    if (ended && audio.wasReady_ && !audio.reportedFailure_) {
        audio.reportedFailure_ = true;
        std::string why = std::string("the sound server ended the stream (") +
                          pa_strerror(pa_context_errno(pa_stream_get_context(stream))) + ")";
        capLog("system audio: " + why);
        for (AudioSample& held : audio.stamper_.flush()) audio.deliver_(std::move(held));
        if (audio.ended_) audio.ended_(why);
    }
}

void PulseSystemAudio::onRead(pa_stream*, size_t, void* self) { static_cast<PulseSystemAudio*>(self)->readAvailable(); }

// On the sound thread with the mainloop lock held.
void PulseSystemAudio::readAvailable() {
    pa_stream* stream = stream_.get();
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(channels_);
    // Sound that waited this long was read late (this thread got no
    // processor time); the server keeps seconds of it before it loses any.
    if (size_t waiting = pa_stream_readable_size(stream);
        waiting != size_t(-1) && waiting / frameBytes > size_t(sampleRate_) / 5)
        capLog("system audio: read late, " + std::to_string(waiting / frameBytes * 1000 / size_t(sampleRate_)) +
               " ms of sound waited");
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        int frames = static_cast<int>(bytes / frameBytes);
        if (!data) {  // the server lost this much
            capLog("system audio: the sound server reports " + std::to_string(frames * 1000 / sampleRate_) +
                   " ms of the stream lost");
            stamper_.skip(frames);
            pa_stream_drop(stream);
            continue;
        }
        double arrival = hostNow();
        double latency = pulsecapture::sourceLatency(stream);
        if (arrival - latency > capturedUntil_) {
            capturedUntil_ = arrival - latency;
            wake(mainloop_.get());   // for catchUpTo
        }
        AudioSample chunk;
        chunk.sampleRate = sampleRate_;
        chunk.channels = channels_;
        const auto* samples = static_cast<const float*>(data);
        chunk.data.assign(samples, samples + size_t(frames) * size_t(channels_));
        pa_stream_drop(stream);
        for (AudioSample& ready : stamper_.add(std::move(chunk), arrival, latency))
            deliver_(std::move(ready));
    }
}

namespace {

class PulseSystemAudioSource final : public SystemAudioSource {
public:
    std::unique_ptr<SystemAudioCapture> makeCapture(int sampleRate, int channels, Deliver deliver,
                                                    Ended ended) override {
        return std::make_unique<PulseSystemAudio>(sampleRate, channels, std::move(deliver), std::move(ended));
    }
};

}  // namespace

std::unique_ptr<SystemAudioSource> makePulseSystemAudioSource() { return std::make_unique<PulseSystemAudioSource>(); }

}  // namespace quill
