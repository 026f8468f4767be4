#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Geometry.h"
#include "platform/MediaSample.h"

namespace quill {

class SerialQueue;

// What a stream captures: a display without the windows of some processes, or
// one window on its own, whatever covers it.
struct ContentFilter {
    enum class Kind { display, window };
    Kind kind = Kind::display;
    uint32_t displayID = 0;
    std::vector<int32_t> excludedProcessIDs;  // display filters
    uint32_t windowID = 0;                    // window filters
};

// How a stream captures. Frames come in NV12 (video range) without the
// cursor; system audio, when asked for, is the computer's sound as a whole.
struct StreamConfiguration {
    int width = 0;                    // output pixel size
    int height = 0;
    std::optional<Rect> sourceRect;   // crop, points, relative to the display's top-left corner
    int minimumFrameIntervalTimescale = 60;  // one frame every 1/timescale s
    int queueDepth = 6;               // frames that may wait for the screen output
    bool capturesAudio = false;
    int sampleRate = 48000;
    int channelCount = 2;
};

enum class StreamOutputType { screen = 0, audio = 1 };

// The stream's output and delegate: frames arrive on the queue given for
// screen output, audio on the queue given for audio output, the stop notice on
// a thread of the stream's own.
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    virtual void streamDidOutputVideo(const VideoFrame& frame) = 0;
    virtual void streamDidOutputAudio(const AudioSample& sample) = 0;
    virtual void streamDidStop(const std::string& errorDescription) = 0;
    // The stream's sound ended for good while its picture goes on (the sound
    // server went away); on the audio queue, after the last audio sample.
    virtual void streamAudioDidStop(const std::string& errorDescription) = 0;
    // The stream goes on with less than was asked for (for example another
    // screen than the one asked for); the text is for the host.
    virtual void streamDidWarn(const std::string& message) { (void)message; }
    // Asked on the stream's own thread before it makes a frame with new
    // pixels: false while the output could not take one (its encoder is
    // behind). The stream then drops and counts that frame before spending
    // the work of making it, rather than the output dropping it afterwards.
    virtual bool streamCanTakeVideo() { return true; }
    // On the stream's own thread: frames the stream owed and never made.
    // `dropped` ones had new pixels while streamCanTakeVideo said no (or no
    // picture was free); `missed` frame times passed while the picture was
    // changing and the stream was busy or late. The output counts them with
    // the frames it drops itself, so the losses are told once, in one line.
    virtual void streamDidLoseFrames(int64_t dropped, int64_t missed) { (void)dropped, (void)missed; }
};

class ScreenStream {
public:
    virtual ~ScreenStream() = default;
    // Throws PlatformError when the output cannot be added.
    virtual void addStreamOutput(StreamOutputType type, SerialQueue& queue) = 0;
    // Returns once capture runs; throws PlatformError when it cannot start.
    virtual void startCapture() = 0;
    // Returns once capture has stopped; no callback runs after it returns.
    // Errors are ignored.
    virtual void stopCapture() = 0;
    // Before stopCapture for a stop at host time `hostTime`: lets the
    // system sound catch up with it (at most `seconds`), so that a stop right
    // after the start still gets its first chunks.
    virtual void catchUpSound(double /*hostTime*/, double /*seconds*/) {}
};

class ScreenStreamFactory {
public:
    virtual ~ScreenStreamFactory() = default;
    // `output` must outlive the stream.
    virtual std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter,
                                                     const StreamConfiguration& configuration,
                                                     StreamOutput& output) = 0;
};

}  // namespace quill
