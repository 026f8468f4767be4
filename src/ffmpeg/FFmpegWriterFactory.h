#pragma once
#include <functional>
#include <memory>

#include "platform/AssetWriter.h"
#include "ffmpeg/FFmpegVideoEncoder.h"

namespace quill {

// How the FFmpeg writers queue and encode.
struct FFmpegWriterOptions {
    // Video frames that may wait for the encoder before the input reports not
    // ready: about 130 ms at 60 fps, enough to ride out a slow frame without
    // holding many pictures in memory.
    int videoQueueFrames = 8;
    // Seconds of audio that may wait for the encoder; audio is cheap to hold
    // and a source delivers it in bursts.
    double audioQueueSeconds = 2.0;
    X264Tuning x264;
    // The clock the samples' times are on; empty: the host clock (hostNow).
    // A picture that stays on screen is written again at this clock's time.
    std::function<double()> clock;
    // For tests: runs on the encoding thread before each sample is encoded.
    std::function<void()> beforeEachSample;
};

// MPEG-4 and M4A files written through libavformat, with H.264 from libx264
// and AAC from FFmpeg's own encoder, each writer encoding on a thread of its own.
std::unique_ptr<AssetWriterFactory> makeFFmpegWriterFactory(FFmpegWriterOptions options = {});

}  // namespace quill
