#pragma once
#include <functional>
#include <memory>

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
};

// Where the computer's own sound comes from, whichever display server shows
// the picture. Chunks are interleaved floats stamped on the host clock, handed
// to `deliver` on a thread of the capture's own.
class SystemAudioSource {
public:
    using Deliver = std::function<void(AudioSample)>;
    virtual ~SystemAudioSource() = default;
    virtual std::unique_ptr<SystemAudioCapture> makeCapture(int sampleRate, int channels, Deliver deliver) = 0;
};

}  // namespace quill
