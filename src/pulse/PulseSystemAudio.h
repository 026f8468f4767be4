#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/MediaSample.h"
#include "platform/SystemAudio.h"
#include "pulse/AudioStamper.h"
#include "pulse/PulseCaptureHandles.h"

namespace quill {

// The computer's own sound: a PulseAudio record stream from the monitor
// source of the default sink (looked up by name), interleaved float32, each chunk stamped on the host clock
// with the capture time of its first sample. Chunks are handed to `deliver`
// on the sound thread ("quill.sysaudio"); when the sound server ends a stream
// that ran (it went away, or dropped the stream), `ended` is called once
// there with the reason, after the last chunk.
class PulseSystemAudio final : public SystemAudioCapture {
public:
    using Deliver = SystemAudioSource::Deliver;
    using Ended = SystemAudioSource::Ended;

    PulseSystemAudio(int sampleRate, int channels, Deliver deliver, Ended ended);
    ~PulseSystemAudio() override;
    PulseSystemAudio(const PulseSystemAudio&) = delete;
    PulseSystemAudio& operator=(const PulseSystemAudio&) = delete;

    // Connects and starts recording. False, after a diagnostic, when there is
    // no sound server or it refuses the stream: the recording goes on without
    // system audio.
    bool start() override;
    // Ends the stream; no chunk is delivered after it returns.
    void stop() override;
    // Waits until a chunk captured at or after `hostTime` (its arrival less
    // the source's delay) has been read, at most `seconds`.
    void catchUpTo(double hostTime, double seconds) override;

private:
    // The name of the default sink's monitor source; absent when the server
    // has no default sink or does not answer.
    std::optional<std::string> defaultSinkMonitor();
    static void onStreamState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, size_t bytes, void* self);
    void readAvailable();
    // Waits until `probe` says the state is settled (true or false) or
    // `seconds` pass (false); `probe` runs under the mainloop lock.
    template <typename Probe>
    bool waitForState(Probe probe, double seconds);
    static void wake(void* mainloop);

    int sampleRate_;
    int channels_;
    Deliver deliver_;
    Ended ended_;
    pulsecapture::ThreadedMainloopPtr mainloop_;
    pulsecapture::ContextPtr context_;
    pulsecapture::StreamPtr stream_;
    bool running_ = false;
    // Touched only on the sound thread, under the mainloop lock.
    AudioStamper stamper_;
    bool wasReady_ = false;
    bool reportedFailure_ = false;
    double capturedUntil_ = 0;   // host time the chunks read so far were captured up to
};

// System sound from the PulseAudio (or PipeWire-Pulse) server.
std::unique_ptr<SystemAudioSource> makePulseSystemAudioSource();

}  // namespace quill
