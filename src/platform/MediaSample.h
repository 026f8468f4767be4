#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace quill {

// Per-frame status of a stream frame: only complete frames carry new pixels.
enum class FrameStatus : int { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

// An NV12 (4:2:0, Y plane then interleaved CbCr) picture in BT.601 video
// range: the only RGB matrix libyuv offers (Debian 12's has no BT.709 path
// from RGB), and what webcams deliver. Files are tagged to match, so players
// decode with the same matrix and the colours come back as they were.
struct NV12Image {
    int width = 0;
    int height = 0;
    int strideY = 0;
    int strideUV = 0;
    std::vector<uint8_t> bytes;  // Y plane (strideY * height), then UV plane (strideUV * height/2)

    NV12Image() = default;
    NV12Image(int w, int h) : width(w), height(h), strideY(w), strideUV(w), bytes(size_t(w) * h + size_t(w) * (h / 2)) {}
    uint8_t* y() { return bytes.data(); }
    uint8_t* uv() { return bytes.data() + size_t(strideY) * height; }
    const uint8_t* y() const { return bytes.data(); }
    const uint8_t* uv() const { return bytes.data() + size_t(strideY) * height; }
};

// One video frame as a capture source delivers it.
struct VideoFrame {
    bool valid = true;
    double pts = 0;  // presentation time, seconds on the source's clock (the host clock for screens)
    FrameStatus status = FrameStatus::complete;
    // Absent for frames that carry no picture (idle frames) or no format.
    std::shared_ptr<const NV12Image> image;
    int width() const { return image ? image->width : 0; }
    int height() const { return image ? image->height : 0; }
};

// A run of interleaved float samples.
struct AudioSample {
    bool valid = true;
    double pts = 0;       // presentation time of the first frame, seconds on the source's clock
    int sampleRate = 0;   // 0: the sample carries no stream description
    int channels = 0;
    std::vector<float> data;  // frames * channels values, interleaved
    int frames() const { return channels > 0 ? int(data.size() / size_t(channels)) : 0; }
};

}  // namespace quill
