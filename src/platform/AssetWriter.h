#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/MediaSample.h"

namespace quill {

enum class FileType { mpeg4, m4a };

enum class WriterStatus { unknown, writing, completed, failed, cancelled };

// The status's name in diagnostics ("failed").
const char* writerStatusName(WriterStatus status);

// H.264 output settings (High profile, level chosen by the encoder).
struct VideoSettings {
    int width = 0;
    int height = 0;
    int64_t averageBitRate = 0;
    std::optional<int> expectedSourceFrameRate;
    int maxKeyFrameInterval = 0;
    // A key frame also at least this often in presentation time (seconds; 0:
    // only by count). Sources that send few frames (a still screen, a slow
    // camera) would otherwise go minutes between key frames.
    double maxKeyFrameDuration = 0;
    bool allowFrameReordering = false;
    // Fit frames of another size inside, keeping the aspect ratio.
    bool scalingResizeAspect = false;
    // The range of the pictures given; the file is tagged with it.
    ColourRange colourRange = ColourRange::video;
};

// AAC output settings: the channels are laid out as FFmpeg's default layout
// for their count (mono or stereo).
struct AudioSettings {
    double sampleRate = 48000;
    int channels = 2;
    int64_t encoderBitRate = 0;
};

// One track of a writer. Real-time inputs never block: while the encoder's
// bounded queue is full they report not ready, and the caller drops the sample.
class AssetWriterInput {
public:
    virtual ~AssetWriterInput() = default;
    virtual bool isReadyForMoreMediaData() = 0;
    // False when the sample could not be taken; then the writer's status tells why.
    virtual bool append(const VideoFrame& frame) = 0;
    virtual bool append(const AudioSample& sample) = 0;
    // The picture appended last was still the one shown at `pts` (on the
    // frames' clock). A video input that is told this repeats a still
    // picture at such times only, never at its own clock's now: a newer
    // picture taken meanwhile may still be on its way to it, and a repeat
    // stamped after that picture's time would push the picture later. Inputs
    // that are never told repeat on their own clock.
    virtual void appendStill(double pts) { (void)pts; }
    virtual void markAsFinished() = 0;
};

// A media file writer: created for a file and a type, given inputs, started,
// fed, then finished or cancelled.
class AssetWriter {
public:
    virtual ~AssetWriter() = default;
    // The new input, or nullptr when the writer cannot take it.
    virtual AssetWriterInput* addVideoInput(const VideoSettings& settings) = 0;
    virtual AssetWriterInput* addAudioInput(const AudioSettings& settings) = 0;
    virtual bool startWriting() = 0;
    // The file's time line starts at this sample time.
    virtual void startSession(double sourceTime) = 0;
    // Samples after this time are cut; the tracks last until exactly this time.
    virtual void endSession(double sourceTime) = 0;
    // Finishes the file off the caller's thread; `completion` runs once, when done.
    virtual void finishWriting(std::function<void()> completion) = 0;
    virtual void cancelWriting() = 0;
    // `handler` runs once, on the writer's own thread, when writing fails
    // after the start (a full disk, a file-size limit), with the error's
    // description, before the failed status shows. Set before startWriting.
    virtual void onFailure(std::function<void(const std::string& description)> handler) = 0;
    // The clock (seconds) the writer times its own work by, such as a still
    // picture repeated, instead of the host clock: a recording that pauses
    // gives its own time line, which stands still while paused. Set before
    // startWriting. Writers without such work ignore it.
    virtual void useClock(std::function<double()> clock) { (void)clock; }
    virtual WriterStatus status() = 0;
    virtual std::optional<std::string> error() = 0;
};

class AssetWriterFactory {
public:
    virtual ~AssetWriterFactory() = default;
    // Throws PlatformError when the file cannot be made.
    virtual std::unique_ptr<AssetWriter> makeWriter(const std::string& path, FileType type) = 0;
};

// Finishes a writer and waits for its completion.
void finishWritingAndWait(AssetWriter& writer);

}  // namespace quill
