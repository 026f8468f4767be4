#pragma once
#include <memory>

#include "base/InFlightLimit.h"
#include "platform/ScreenStream.h"

namespace quill {

class SerialQueue;
class SystemAudioCapture;
class SystemAudioSource;

// The queues a screen stream hands its output on, whatever makes the
// picture: the screen queue and the audio queue, each added once before the
// capture starts, and the system sound that the stream forwards to the audio
// queue. Not thread-safe except where said: the stream's owner adds, starts
// and stops.
class StreamOutputs {
public:
    explicit StreamOutputs(StreamOutput& output);
    ~StreamOutputs();
    StreamOutputs(const StreamOutputs&) = delete;
    StreamOutputs& operator=(const StreamOutputs&) = delete;

    // Throws PlatformError when an output of that type was already added.
    void add(StreamOutputType type, SerialQueue& queue);
    SerialQueue* screenQueue() const { return screenQueue_; }

    // Starts the computer's sound into the audio queue when the configuration
    // asks for it, an audio output was added and there is a source (null:
    // none). Sound that cannot be had is said by the source; the picture goes
    // on without it.
    void startSystemAudio(const StreamConfiguration& configuration, SystemAudioSource* source);
    // Lets the computer's sound catch up with host time `hostTime` (see
    // SystemAudioCapture::catchUpTo); at once without it.
    void catchUpSystemAudio(double hostTime, double seconds);
    // No chunk is queued after this returns.
    void stopSystemAudio();
    // Waits until everything already queued has reached the output.
    void drain();

private:
    void deliverAudio(AudioSample sample);

    StreamOutput& output_;
    SerialQueue* screenQueue_ = nullptr;
    SerialQueue* audioQueue_ = nullptr;
    // Chunks handed to the audio queue and not handled yet. A queue that
    // holds this many is stuck: newer chunks are dropped, and the output sees
    // the hole in their times.
    InFlightLimit audioInFlight_;
    std::unique_ptr<SystemAudioCapture> audio_;
};

}  // namespace quill
