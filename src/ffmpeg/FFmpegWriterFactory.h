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
    // A video track gets new samples only when the picture changes. While it
    // stays the same, the writer encodes it again this often (timed by
    // `clock`), so that the encoder's delay, the packets held for the end
    // time and the fragments move on, and a file cut off at any moment still
    // reaches to within two seconds of its end. x264 codes an unchanged
    // picture as skipped blocks, so this costs little.
    double stillRepeatSeconds = 0.25;
    // Seconds on a steady clock; empty: the host clock (hostNow).
    std::function<double()> clock;
    // For tests: runs on the encoding thread before each sample is encoded.
    std::function<void()> beforeEachSample;
};

// MPEG-4 and M4A files written through libavformat, with H.264 from libx264
// and AAC from FFmpeg's own encoder, each writer encoding on a thread of its own.
std::unique_ptr<AssetWriterFactory> makeFFmpegWriterFactory(FFmpegWriterOptions options = {});

}  // namespace quill
