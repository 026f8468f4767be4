#pragma once
// Reads back a media file with libavformat and libavcodec, for tests that
// check what a writer produced.
#include <string>
#include <vector>

namespace quill::test {

struct ProbedStream {
    std::string codec;        // "h264", "aac"
    int profile = -1;         // FF_PROFILE_*
    int width = 0;
    int height = 0;
    int videoDelay = -1;      // has_b_frames
    std::string pixelFormat;  // "yuv420p"
    std::string colorRange;   // "tv"
    std::string colorPrimaries;
    std::string colorSpace;   // the matrix: "smpte170m", "bt709"
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;               // seconds, as the container states it
    std::vector<double> packetTimes;   // presentation times in seconds, in file order
    std::vector<int> packetSizes;      // bytes, in file order
    std::vector<bool> packetKeys;      // whether each is a key frame, in file order
};

struct ProbedFile {
    std::string format;  // the demuxer's names, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    std::vector<ProbedStream> streams;
    const ProbedStream* find(const std::string& codec) const;
};

// Throws std::runtime_error when the file cannot be read.
ProbedFile probeFile(const std::string& path);

// The luma plane of the first decoded picture of the file's video stream.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> luma;  // width * height
    int at(int x, int y) const { return luma[size_t(y) * width + x]; }
};
DecodedPicture decodeFirstPicture(const std::string& path);
DecodedPicture decodeLastPicture(const std::string& path);
// Every picture, in presentation order.
std::vector<DecodedPicture> decodePictures(const std::string& path);

// The last decoded picture of the file's video stream in 8-bit RGB, converted
// the way a player does it: with the matrix and range the stream is tagged with.
struct DecodedRgbPicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // width * height * 3
    const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};
DecodedRgbPicture decodeLastPictureAsRgb(const std::string& path);

// All samples of the file's audio stream, decoded, first channel only.
std::vector<float> decodeAudio(const std::string& path);

}  // namespace quill::test
