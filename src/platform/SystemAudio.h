#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/MediaSample.h"

namespace quill {

// A running capture of the computer's own sound.
class SystemAudioCapture {
public:
    virtual ~SystemAudioCapture() = default;
    // Connects and starts. False, after a diagnostic, when the sound cannot be
    // had: the recording goes on without it.
    virtual bool start() = 0;
    // Ends the capture; no chunk is delivered after it returns.
    virtual void stop() = 0;
    // Before a stop at host time `hostTime`: keeps reading until the sound
    // captured up to then has come (at most `seconds`, not at all once the
    // capture failed), so that a stop right after the start still gets the
    // first chunks. A capture whose sound comes as it is captured returns at once.
    virtual void catchUpTo(double /*hostTime*/, double /*seconds*/) {}
};

// Where the computer's own sound comes from, whichever display server shows
// the picture. Chunks are interleaved floats stamped on the host clock, handed
// to `deliver` on a thread of the capture's own; when the sound server ends a
// capture that ran, `ended` is called once on that thread with the reason,
// after the last chunk.
class SystemAudioSource {
public:
    using Deliver = std::function<void(AudioSample)>;
    using Ended = std::function<void(const std::string& reason)>;
    virtual ~SystemAudioSource() = default;
    virtual std::unique_ptr<SystemAudioCapture> makeCapture(int sampleRate, int channels, Deliver deliver,
                                                            Ended ended) = 0;
};

}  // namespace quill
