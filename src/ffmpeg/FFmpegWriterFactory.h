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
    // this (one is always taken): all 8 frames up to 1440p, 4 of 4K (50 MB
    // rather than 100). With 5 frames of 1440p on two busy cores the encoder
    // lost more frames in its bursts; at 4K the capture queue holds pictures
    // of its own before they get here.
    size_t videoQueueBytes = size_t(40) << 20;
    // Seconds of audio that may wait for the encoder; audio is cheap to hold
    // and a source delivers it in bursts.
    double audioQueueSeconds = 2.0;
    X264Tuning x264;
    // A video track gets new samples only when the picture changes. While it
    // stays the same, the writer encodes it again this often (timed by
    // `clock`), so that the encoder's delay, the packets held for the end
    // time and the fragments move on, and a file cut off at any moment still
    // reaches to within two seconds of its end. Each repeat costs close to a
    // whole encode (x264 keeps refining the picture), so this is as rare as
    // that bound allows.
    double stillRepeatSeconds = 0.5;
    // Seconds on a steady clock; empty: the host clock (hostNow).
    std::function<double()> clock;
    // For tests: runs on the encoding thread before each sample is encoded.
    std::function<void()> beforeEachSample;
};

// MPEG-4 and M4A files written through libavformat, with H.264 from libx264
// and AAC from FFmpeg's own encoder, each writer encoding on a thread of its own.
std::unique_ptr<AssetWriterFactory> makeFFmpegWriterFactory(FFmpegWriterOptions options = {});

}  // namespace quill
