#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/CaptureDevices.h"
#include "pulse/AudioStamper.h"
#include "pulse/PulseCaptureHandles.h"

namespace quill {

class SerialQueue;

// A microphone: a PulseAudio record stream on one source, in the source's own
// rate and channel count as 32-bit floats. Chunks are stamped on the host
// clock from the stream's timing information and handed to the serial queue
// given at opening. The connection has its own threaded main loop, named
// "quill.pulse".
class PulseMicrophone : public CaptureSession {
public:
    // Connects and looks the source up; throws PlatformError when the sound
    // server cannot be reached or the source is not there.
    static std::unique_ptr<PulseMicrophone> open(const CaptureDevice& device, SerialQueue& queue,
                                                 CaptureCallbacks callbacks);
    ~PulseMicrophone() override;

    void startRunning() override;
    bool isRunning() override { return running_.load(); }
    void stopRunning() override;
    // Waits until a chunk captured at or after `hostTime` (its arrival less
    // the source's delay) has been read.
    void catchUpTo(double hostTime, double seconds) override;
    // Chunks are stamped on the host clock already.
    std::optional<double> toHostTime(double) override { return std::nullopt; }

private:
    // What the queued deliveries share with the session; they may outlive it.
    struct Delivery {
        std::atomic<bool> delivering{false};
        CaptureCallbacks callbacks;
    };

    PulseMicrophone(const CaptureDevice& device, SerialQueue& queue, CaptureCallbacks callbacks);
    void connect();
    // Waits on the main loop (its lock held) until `done` or the time-out.
    template <typename Done>
    bool waitFor(Done done, double seconds);
    void reportError(const std::string& description);
    void readAvailable(pa_stream* stream);
    void requestLatencyReport(pa_stream* stream);
    // Hands a stamped chunk to the queue; and every chunk the stamper holds.
    void deliver(AudioSample sample);
    void deliverHeld();
    void closeStream();

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onStreamRead(pa_stream* stream, size_t bytes, void* self);
    static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void onTimeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

    CaptureDevice device_;
    SerialQueue& queue_;
    std::shared_ptr<Delivery> delivery_;
    std::atomic<bool> running_{false};

    // Everything below is used on the "quill.pulse" thread or under its lock.
    pulsecapture::ThreadedMainloopPtr loop_;
    pulsecapture::ContextPtr context_;
    pulsecapture::StreamPtr stream_;
    bool sourceFound_ = false;
    bool sourceQueryDone_ = false;
    uint32_t sourceIndex_ = PA_INVALID_INDEX;
    pa_sample_spec spec_{};
    pa_channel_map channelMap_{};
    bool timedOut_ = false;
    bool errorReported_ = false;
    // The server's own latency reports come up to 1.5 s apart; the timeline
    // needs the source's delay soon after it changes, so the stream asks.
    pulsecapture::OperationPtr latencyReport_;
    double latencyAskedAt_ = 0;
    std::optional<AudioStamper> stamper_;  // made for the stream's rate at each start
    // Host time up to which the chunks read so far were captured.
    double capturedUntil_ = 0;
};

}  // namespace quill
