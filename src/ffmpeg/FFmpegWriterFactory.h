#pragma once
#include <cstddef>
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
    // A frame is taken only while the pictures waiting hold fewer bytes than
    // this (one is always taken): 8 frames of 1080p, 5 of 1440p, 3 of 4K
    // (37 MB rather than 100). The capture queue holds pictures of its own
    // before they get here, so this bounds what a slow encoder makes the
    // process hold rather than the time it can ride out.
    size_t videoQueueBytes = size_t(26) << 20;
    // Seconds of audio that may wait for the encoder; audio is cheap to hold
    // and a source delivers it in bursts.
    double audioQueueSeconds = 2.0;
    X264Tuning x264;
    // For tests: runs on the encoding thread before each sample is encoded.
    std::function<void()> beforeEachSample;
};

// MPEG-4 and M4A files written through libavformat, with H.264 from libx264
// and AAC from FFmpeg's own encoder, each writer encoding on a thread of its own.
std::unique_ptr<AssetWriterFactory> makeFFmpegWriterFactory(FFmpegWriterOptions options = {});

}  // namespace quill
