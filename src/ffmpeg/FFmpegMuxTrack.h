#pragma once
#include <cstdint>
#include <deque>
#include <optional>

#include "ffmpeg/FFmpegHandles.h"

namespace quill {

// One stream of an output file. Encoded packets wait here for `holdTicks`
// of their own time line before they are written, so that an end time given
// shortly after they were encoded can still cut them off. Times are in ticks
// of the encoder's time base, relative to the file's start.
class FFmpegMuxTrack {
public:
    // `format` and `stream` belong to the writer and outlive the track.
    // With `timedByNext` a packet lasts until the next one starts (video with
    // irregular frame times); otherwise it keeps the encoder's duration.
    FFmpegMuxTrack(AVFormatContext* format, AVStream* stream, AVRational timeBase, int64_t holdTicks,
                   bool timedByNext);

    // Takes a packet in decoding order; writes those that have waited long
    // enough. Throws PlatformError when writing fails.
    void push(PacketPtr packet);
    // Writes the rest. With an end time, packets starting at or after it are
    // dropped and the last one is made to end exactly there; without, the
    // last packet of a track timed by the next lasts `lastTicks`.
    void finish(std::optional<int64_t> endTicks, int64_t lastTicks);

private:
    void write(PacketPtr packet);

    AVFormatContext* format_;  // not owned
    AVStream* stream_;         // not owned
    AVRational timeBase_;
    int64_t holdTicks_;
    bool timedByNext_;
    std::deque<PacketPtr> held_;
};

}  // namespace quill
