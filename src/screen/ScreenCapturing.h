#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "base/SoundLevel.h"

namespace quill {

// What the session needs of a screen recorder: start, stop at a host time, and
// the host times of the first frame and first system-audio sample written.
// `firstVideoTime` and `firstAudioTime` are read only after `stop` returned.
class ScreenCapturing {
public:
    virtual ~ScreenCapturing() = default;
    virtual std::optional<double> firstVideoTime() const = 0;
    virtual std::optional<double> firstAudioTime() const = 0;
    // Returns once capture runs; throws PlatformError or HelperError.
    virtual void start() = 0;
    // Stopping began at endTime: the screen file takes no frame presented at
    // or after it from now on, while the other recorders are still stopping.
    virtual void cutAt(double endTime) = 0;
    // Stops, handles every frame already delivered, finishes the files; the
    // screen file ends at endTime. Throws HelperError (writer, noFrames).
    virtual void stop(double endTime) = 0;

    // The screen frames lost so far (dropped while the encoder was behind or
    // missed while the capture was busy), as the closing diagnostic counts
    // them; any thread.
    virtual int64_t framesLost() { return 0; }
    // Where the system sound's peaks go as it is captured, before it is
    // encoded; set before start. Recorders without system sound ignore it.
    virtual void meterSystemAudio(std::shared_ptr<PeakHold> /*meter*/) {}
};

}  // namespace quill
