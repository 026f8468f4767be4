/*
 * A fake screen stream factory and the stream it makes share one State, so the test can drive the
 * current stream from outside. makeStream starts a fresh StreamLog and forgets any earlier
 * outputs; the stream then registers at most one queue per output type, starts once, and on start
 * turns on both video and audio delivery. The push methods post output callbacks onto the
 * registered queue only while the matching flag is on, and stopCapture turns both off and drains
 * both queues, so nothing posted earlier reaches the output after it returns. stopWithError and
 * loseFrames call the output directly, from a new thread or the caller's.
 */
#include "support/ScriptedScreenStream.h"

#include <mutex>
#include <thread>

#include "base/HelperError.h"
#include "platform/SerialQueue.h"
#include "base/ThreadName.h"

namespace quill::test {

// Shared by the factory and the streams it makes. One lock guards all of it.
struct ScriptedScreenStreamFactory::State {
    std::mutex lock;
    StreamScript script;
    int streamsMade = 0;
    // The current stream's delivery state.
    std::optional<StreamLog> log;
    StreamOutput* output = nullptr;  // absent once the stream is gone
    SerialQueue* videoQueue = nullptr;
    SerialQueue* audioQueue = nullptr;
    // Kept apart from audioRunning so stopAudioWithError can end sound while video goes on.
    bool videoRunning = false;   // video is delivered
    bool audioRunning = false;   // audio is delivered
};

namespace {

using State = ScriptedScreenStreamFactory::State;

class ScriptedScreenStream : public ScreenStream {
public:
    explicit ScriptedScreenStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~ScriptedScreenStream() override {
        // Stops and drains first, so queued callbacks have run before the output pointer is
        // cleared.
        stopCapture();
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->output = nullptr;
        state_->videoQueue = nullptr;
        state_->audioQueue = nullptr;
    }

    void addStreamOutput(StreamOutputType type, SerialQueue& queue) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        // started_ is set even by a failed start, so adding an output after a failed start also
        // throws.
        if (started_) throw PlatformError("stream outputs must be added before the capture starts");
        if (state_->script.failAddOutput == type) throw PlatformError("cannot add stream output");
        // A reference into State, so the assignment below fills the right slot; any type other
        // than screen uses the audio slot.
        SerialQueue*& slot = type == StreamOutputType::screen ? state_->videoQueue : state_->audioQueue;
        // Checked before logging, so a refused output never appears in `outputs`.
        if (slot) throw PlatformError("the stream already has an output of this type");
        state_->log->outputs.push_back(type);
        slot = &queue;
    }
    void startCapture() override {
        std::function<void()> onStart;
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            if (started_) throw PlatformError("the stream was already started");
            // The hook is copied and run without the lock, so it can call back into the factory
            // without deadlocking.
            onStart = state_->script.onStart;
        }
        if (onStart) onStart();
        std::lock_guard<std::mutex> guard(state_->lock);
        ++state_->log->startCalls;
        // Set before the failure check: a failed start still counts in startCalls and a second
        // start throws "already started".
        started_ = true;
        if (state_->script.failStart) throw PlatformError(*state_->script.failStart);
        // Only a successful start sets running_, so stopCapture after a failed start returns early
        // and counts no stop.
        running_ = true;
        state_->videoRunning = true;
        state_->audioRunning = true;
    }
    void stopCapture() override {
        SerialQueue* video;
        SerialQueue* audio;
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            // Makes stopping idempotent: a second stop, or the destructor's, does nothing and does
            // not bump stopCalls.
            if (!running_) return;
            running_ = false;
            ++state_->log->stopCalls;
            state_->videoRunning = false;
            state_->audioRunning = false;
            // The queue pointers are copied under the lock and drained outside it, so drained
            // callbacks that call into the factory do not block on the lock.
            video = state_->videoQueue;
            audio = state_->audioQueue;
        }
        // What was handed to the queues before the stop is handled now.
        if (video) video->drain();
        if (audio) audio->drain();
    }

private:
    std::shared_ptr<State> state_;
    bool started_ = false;   // under state_->lock
    bool running_ = false;   // under state_->lock
};

}  // namespace

ScriptedScreenStreamFactory::ScriptedScreenStreamFactory() : shared_(std::make_shared<State>()) {}
ScriptedScreenStreamFactory::~ScriptedScreenStreamFactory() = default;

void ScriptedScreenStreamFactory::script(StreamScript script) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->script = std::move(script);
}

std::unique_ptr<ScreenStream> ScriptedScreenStreamFactory::makeStream(const ContentFilter& filter,
                                                                      const StreamConfiguration& configuration,
                                                                      StreamOutput& output) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    ++shared_->streamsMade;
    // Replaces the previous stream's log; log() only ever reports the latest stream.
    shared_->log = StreamLog{filter, configuration, {}, 0, 0};
    shared_->output = &output;
    // Reset so outputs registered on an earlier stream do not carry over to this one.
    shared_->videoQueue = nullptr;
    shared_->audioQueue = nullptr;
    shared_->videoRunning = false;
    shared_->audioRunning = false;
    return std::make_unique<ScriptedScreenStream>(shared_);
}

int ScriptedScreenStreamFactory::streamsMade() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->streamsMade;
}

std::optional<StreamLog> ScriptedScreenStreamFactory::log() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->log;
}

std::optional<bool> ScriptedScreenStreamFactory::askCanTakeVideo() {
    SerialQueue* queue = nullptr;
    StreamOutput* output = nullptr;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (!shared_->videoRunning || !shared_->videoQueue || !shared_->output) return std::nullopt;
        queue = shared_->videoQueue;
        output = shared_->output;
    }
    // Drained outside the lock; the question itself is then asked on the caller's thread.
    queue->drain();  // the frames pushed before are handled first
    return output->streamCanTakeVideo();
}

bool ScriptedScreenStreamFactory::loseFrames(int64_t dropped, int64_t missed) {
    StreamOutput* output = nullptr;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (!shared_->videoRunning || !shared_->output) return false;
        output = shared_->output;
    }
    // Called on the caller's thread and not through a queue, unlike frames.
    output->streamDidLoseFrames(dropped, missed);
    return true;
}

bool ScriptedScreenStreamFactory::pushVideo(VideoFrame frame) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (!shared_->videoRunning || !shared_->videoQueue || !shared_->output) return false;
    StreamOutput* output = shared_->output;
    // Only the output pointer is captured; stopCapture drains this queue before the destructor
    // clears that pointer.
    shared_->videoQueue->async([output, frame = std::move(frame)] { output->streamDidOutputVideo(frame); });
    return true;
}

bool ScriptedScreenStreamFactory::pushVideo(double pts, FrameStatus status) {
    VideoFrame frame;
    frame.pts = pts;
    frame.status = status;
    return pushVideo(std::move(frame));
}

bool ScriptedScreenStreamFactory::pushAudio(AudioSample sample) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (!shared_->audioRunning || !shared_->audioQueue || !shared_->output) return false;
    StreamOutput* output = shared_->output;
    shared_->audioQueue->async([output, sample = std::move(sample)] { output->streamDidOutputAudio(sample); });
    return true;
}

bool ScriptedScreenStreamFactory::pushAudio(double pts) {
    AudioSample sample;
    sample.pts = pts;
    // 480 frames at 48000 Hz is 10 ms; with 2 channels the buffer holds 2 × 480 = 960 zero floats.
    sample.sampleRate = 48000;
    sample.channels = 2;
    sample.data.assign(2 * 480, 0.0f);  // 10 ms of silence
    return pushAudio(std::move(sample));
}

bool ScriptedScreenStreamFactory::stopAudioWithError(const std::string& description) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (!shared_->audioRunning || !shared_->audioQueue || !shared_->output) return false;
    // Cleared before posting, so later pushAudio calls return false; the notice queues behind
    // audio already pushed, and video is untouched.
    shared_->audioRunning = false;
    StreamOutput* output = shared_->output;
    shared_->audioQueue->async([output, description] { output->streamAudioDidStop(description); });
    return true;
}

bool ScriptedScreenStreamFactory::stopWithError(const std::string& description) {
    StreamOutput* output;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        // Only video stops here; audio delivery carries on unless stopped separately.
        if (!shared_->videoRunning || !shared_->output) return false;
        shared_->videoRunning = false;
        output = shared_->output;
    }
    // A separate named thread stands in for the stream's own thread; join makes this return only
    // after the output has handled the notice.
    std::thread([output, description] {
        setThreadName("scripted.stream");
        output->streamDidStop(description);
    }).join();
    return true;
}

}  // namespace quill::test
