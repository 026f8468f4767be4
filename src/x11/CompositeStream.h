#pragma once
#include <future>
#include <memory>
#include <thread>

#include "platform/ScreenStream.h"
#include "platform/StreamOutputs.h"
#include "base/InFlightLimit.h"
#include "base/StopEvent.h"

namespace quill {

class CompositeCapture;
class FramePool;
class SystemAudioSource;

// A screen stream: a capture thread ("quill.compose") that composes a frame
// with CompositeCapture whenever the picture changed, at most once per frame
// interval, and hands it to the screen output's queue; while nothing changes
// it sleeps on its X connection and sends an idle frame now and then. System
// audio comes from the system audio source, when there is one, the
// configuration asks for it and an audio output was added.
class CompositeStream final : public ScreenStream {
public:
    // `systemAudio` may be null (no system sound); it must outlive the stream.
    CompositeStream(ContentFilter filter, StreamConfiguration configuration, StreamOutput& output,
                    SystemAudioSource* systemAudio);
    ~CompositeStream() override;

    void addStreamOutput(StreamOutputType type, SerialQueue& queue) override;
    void startCapture() override;
    void stopCapture() override;
    void catchUpSound(double hostTime, double seconds) override { outputs_.catchUpSystemAudio(hostTime, seconds); }

private:
    void run(std::promise<void>& ready);
    void captureLoop(CompositeCapture& capture, FramePool& pool);
    void deliverVideo(VideoFrame frame);

    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    StreamOutput& output_;
    SystemAudioSource* systemAudio_;
    StreamOutputs outputs_;
    // Frames handed to the screen queue and not yet handled.
    InFlightLimit videoInFlight_;

    enum class State { idle, running, stopped };
    State state_ = State::idle;  // changed by the caller's thread only
    std::thread thread_;
    StopEvent stop_;
};

}  // namespace quill
