#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ScreenStream.h"

namespace quill::test {

// What a test wants the scripted stream to do.
struct StreamScript {
    std::optional<StreamOutputType> failAddOutput;  // adding this output type throws PlatformError
    std::optional<std::string> failStart;           // startCapture throws PlatformError with this text
    std::function<void()> onStart;                  // runs first in startCapture, on the caller's thread
};

// What the last stream saw.
struct StreamLog {
    ContentFilter filter;
    StreamConfiguration configuration;
    std::vector<StreamOutputType> outputs;  // in the order they were added
    int startCalls = 0;
    int stopCalls = 0;
};

// A screen stream factory whose stream the test drives: frames and audio
// pushed by the test go to the queue the recorder registered for that output,
// and only while capture runs. The stream keeps the rules of the real one:
// outputs are added before the capture starts, once per type; a capture
// starts once; stopCapture returns only after everything handed to the
// queues has been handled, so nothing reaches the output afterwards.
class ScriptedScreenStreamFactory : public ScreenStreamFactory {
public:
    ScriptedScreenStreamFactory();
    ~ScriptedScreenStreamFactory() override;

    void script(StreamScript script);
    std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                             StreamOutput& output) override;

    int streamsMade() const;
    std::optional<StreamLog> log() const;

    // Each returns whether the sample was delivered: false when no stream
    // captures or the stream has no output of that type.
    bool pushVideo(VideoFrame frame);
    bool pushVideo(double pts, FrameStatus status = FrameStatus::complete);
    bool pushAudio(AudioSample sample);
    bool pushAudio(double pts);
    // Asks the output whether it would take a frame with new pixels, as a
    // stream does before making one, once the frames pushed so far have been
    // handled; nothing while the stream is not running.
    std::optional<bool> askCanTakeVideo();
    // The stream tells the output of frames it lost, from its own thread (the
    // caller's); false when no stream runs.
    bool loseFrames(int64_t dropped, int64_t missed);
    // The stream stops by itself with an error: no more video, and the
    // delegate's notice comes from a thread of the stream's own; returns once
    // it has been handled.
    bool stopWithError(const std::string& description);
    // Ends the stream's sound (the notice on the audio queue, after the last
    // audio) while the picture goes on: no more audio is delivered.
    bool stopAudioWithError(const std::string& description);

    struct State;

private:
    std::shared_ptr<State> shared_;
};

}  // namespace quill::test
