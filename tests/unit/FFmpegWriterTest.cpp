// The FFmpeg asset writer on real files in a temporary folder, read back with
// libavformat and libavcodec.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>
#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "MediaProbe.h"
#include "base/HelperError.h"
#include "ffmpeg/FFmpegVideoEncoder.h"
#include "ffmpeg/FFmpegWriterFactory.h"
#include "ffmpeg/X264Threads.h"
#include "ffmpeg/StillRepeatCoding.h"
#include "support/ColourChart.h"
#include "video/NV12Converter.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::probeFile;

constexpr double kStart = 1000.0;  // host time of the first sample in most tests
constexpr double kExact = 1e-4;    // container times are exact to the tick

VideoSettings videoSettings(int width = 320, int height = 240, int fps = 30) {
    VideoSettings settings;
    settings.width = width;
    settings.height = height;
    settings.averageBitRate = 1000000;
    settings.expectedSourceFrameRate = fps;
    settings.maxKeyFrameInterval = fps * 2;
    return settings;
}

AudioSettings audioSettings(int rate, int channels, int64_t bitRate = 96000) {
    AudioSettings settings;
    settings.sampleRate = rate;
    settings.channels = channels;
    settings.encoderBitRate = bitRate;
    return settings;
}

// A picture that changes with `seed`, so that the encoder has work to do.
std::shared_ptr<const NV12Image> picture(int width, int height, int seed, int luma = -1) {
    auto image = std::make_shared<NV12Image>(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image->y()[y * width + x] = uint8_t(luma >= 0 ? luma : (x + y * 2 + seed * 7) % 220 + 16);
    std::fill(image->uv(), image->uv() + width * (height / 2), uint8_t(128));
    return image;
}

VideoFrame frameAt(double pts, std::shared_ptr<const NV12Image> image) {
    VideoFrame frame;
    frame.pts = pts;
    frame.image = std::move(image);
    return frame;
}

// `frames` frames of a 440 Hz tone at half scale, the same in every channel.
AudioSample toneAt(double pts, int rate, int channels, int frames, int64_t firstFrame) {
    AudioSample sample;
    sample.pts = pts;
    sample.sampleRate = rate;
    sample.channels = channels;
    for (int i = 0; i < frames; ++i) {
        float value = float(0.5 * std::sin(2 * M_PI * 440.0 * double(firstFrame + i) / rate));
        for (int c = 0; c < channels; ++c) sample.data.push_back(value);
    }
    return sample;
}

double rms(const std::vector<float>& samples, size_t from, size_t to) {
    double sum = 0;
    to = std::min(to, samples.size());
    if (from >= to) return 0;
    for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

// Blocks the encoding thread until opened.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return open_; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Polls `condition` for up to 30 s (a guard against a hang, not a timing check).
template <class Condition>
bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The middle of the last picture's luma plane.
int decodeLastPictureLuma(const std::string& path) {
    test::DecodedPicture last = test::decodeLastPicture(path);
    return last.width > 0 ? last.at(last.width / 2, last.height / 2) : -1;
}

// Options whose clock stays at kStart, so that no picture is repeated for
// being still: the tests below give every frame time themselves.
FFmpegWriterOptions frozenClock() {
    FFmpegWriterOptions options;
    options.clock = [] { return kStart; };
    return options;
}

class FFmpegWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quill-writer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const std::string& name) const { return (fs::path(dir_) / name).string(); }

    std::unique_ptr<AssetWriterFactory> factory_ = makeFFmpegWriterFactory(frozenClock());
    std::string dir_;
};

// --- video time line ---

struct VideoTimingCase {
    const char* name;
    std::vector<double> frames;  // presentation times, seconds after kStart
    std::optional<double> end;   // end time after kStart
    std::vector<double> expectedPackets;
    double expectedDuration;
};

std::vector<double> steps(double from, double to, double step) {
    std::vector<double> times;
    for (int i = 0; from + i * step < to - 1e-9; ++i) times.push_back(from + i * step);
    return times;
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(FFmpegWriterTest, VideoTimeLineStartsAtTheSessionAndEndsAtTheEndTime) {
    const std::vector<VideoTimingCase> cases = {
        {"frames after the end time are cut", steps(0, 1.5, 1.0 / 30), 1.0, steps(0, 1.0, 1.0 / 30), 1.0},
        {"frames before the session start are dropped", concat({-0.2, -0.1}, steps(0, 0.6, 0.1)), 0.6,
         steps(0, 0.6, 0.1), 0.6},
        {"a still screen still runs until the end time", {0, 0.1}, 3.0, {0, 0.1}, 3.0},
        {"frames encoded up to half a second before the end time arrives are still cut", steps(0, 2.95, 0.1),
         2.5, steps(0, 2.5, 0.1), 2.5},
        {"without an end time the last frame lasts one frame", {0, 0.5, 0.75}, std::nullopt, {0, 0.5, 0.75},
         0.75 + 1.0 / 30},
        {"out-of-order frames are dropped", {0, 0.2, 0.1, 0.3}, 0.4, {0, 0.2, 0.3}, 0.4},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::string path = file("screen.mp4");
        auto writer = factory_->makeWriter(path, FileType::mpeg4);
        AssetWriterInput* input = writer->addVideoInput(videoSettings());
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(kStart);
        int seed = 0;
        for (double time : each.frames) {
            ASSERT_TRUE(eventually([&] { return input->isReadyForMoreMediaData(); }));
            EXPECT_TRUE(input->append(frameAt(kStart + time, picture(320, 240, seed++))));
        }
        input->markAsFinished();
        if (each.end) writer->endSession(kStart + *each.end);
        finishWritingAndWait(*writer);
        ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");

        auto probed = probeFile(path);
        ASSERT_EQ(probed.streams.size(), 1u);
        const auto& video = probed.streams[0];
        ASSERT_EQ(video.packetTimes.size(), each.expectedPackets.size());
        for (size_t i = 0; i < video.packetTimes.size(); ++i)
            EXPECT_NEAR(video.packetTimes[i], each.expectedPackets[i], kExact) << "packet " << i;
        EXPECT_NEAR(video.duration, each.expectedDuration, kExact);
    }
}

// What an abrupt end leaves: the file is read while its writer still runs,
// as after a crash. Every track holds all but its last two seconds at most.
TEST_F(FFmpegWriterTest, AFileBeingWrittenCanBeReadUpToItsLastTwoSeconds) {
    struct Case {
        const char* name;
        FileType type;
        bool video;
    };
    for (const Case& each : {Case{"video", FileType::mpeg4, true}, Case{"audio", FileType::m4a, false}}) {
        SCOPED_TRACE(each.name);
        std::string path = file(each.video ? "screen.mp4" : "mic.m4a");
        auto writer = factory_->makeWriter(path, each.type);
        AssetWriterInput* input =
            each.video ? writer->addVideoInput(videoSettings()) : writer->addAudioInput(audioSettings(48000, 2));
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(kStart);
        const double written = 5.0;
        int seed = 0;
        for (double time : steps(0, written, 0.1)) {
            ASSERT_TRUE(eventually([&] { return input->isReadyForMoreMediaData(); }));
            if (each.video) input->append(frameAt(kStart + time, picture(320, 240, seed++)));
            else input->append(toneAt(kStart + time, 48000, 2, 4800, seed++ * 4800));
        }
        // The encoding thread catches up by itself: nothing more is handed over.
        double last = -1;
        EXPECT_TRUE(eventually([&] {
            auto probed = probeFile(path);
            if (probed.streams.size() != 1 || probed.streams[0].packetTimes.empty()) return false;
            last = probed.streams[0].packetTimes.back();
            return last > written - 2.0;
        })) << "last packet at " << last;
        if (each.video) EXPECT_EQ(test::decodeFirstPicture(path).width, 320);
        else EXPECT_GT(test::decodeAudio(path).size(), size_t((written - 2.0) * 48000));
        finishWritingAndWait(*writer);
        EXPECT_EQ(writer->status(), WriterStatus::completed);
    }
}

// A screen that stops changing hands over no more frames. The writer keeps
// encoding the last picture, so the file being written keeps up with the
// clock, whether the frames are stamped on the writer's clock or on one of
// their own (a camera's); a new picture taken before the last repeat but
// handed over after it still goes into the file, 5 ms after that repeat (not
// a whole frame, which would show the change a frame late), coded in full
// although the repeats before it only held the picture.
TEST_F(FFmpegWriterTest, AStillPictureKeepsTheFileGrowingUntilThePictureChanges) {
    struct Case {
        const char* name;
        double start;  // the frames' time of the first frame
    };
    for (const Case& each : {Case{"frames on the writer's clock", kStart}, Case{"frames on their own clock", 5.0}}) {
        SCOPED_TRACE(each.name);
        std::atomic<int> ticks{0};
        FFmpegWriterOptions options;
        options.stillRepeatSeconds = 0.01;
        // Each look at the clock finds a quarter of a second gone.
        options.clock = [&] { return kStart + 0.25 * ++ticks; };
        std::string path = file("screen.mp4");
        auto writer = makeFFmpegWriterFactory(options)->makeWriter(path, FileType::mpeg4);
        AssetWriterInput* input = writer->addVideoInput(videoSettings());
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(each.start);
        input->append(frameAt(each.start, picture(320, 240, 0, 40)));
        std::vector<double> times;
        EXPECT_TRUE(eventually([&] {
            try {
                auto probed = probeFile(path);
                if (probed.streams.size() != 1) return false;
                times = probed.streams[0].packetTimes;
            } catch (const std::runtime_error&) {
                return false;  // nothing readable written yet
            }
            return !times.empty() && times.back() >= 3.0;
        })) << "the file holds " << times.size() << " packets";
        EXPECT_EQ(test::decodeFirstPicture(path).at(160, 120), 40);
        // Taken at 1 s, long before the repeats that were written meanwhile.
        input->append(frameAt(each.start + 1.0, picture(320, 240, 0, 200)));
        finishWritingAndWait(*writer);
        ASSERT_EQ(writer->status(), WriterStatus::completed);
        auto probed = probeFile(path);
        ASSERT_EQ(probed.streams.size(), 1u);
        times = probed.streams[0].packetTimes;
        ASSERT_GE(times.size(), 4u);
        // Repeats every look at the clock or two (a look that finds a frame
        // waiting passes), each a quarter of a second on.
        for (size_t i = 1; i + 1 < times.size(); ++i) {
            EXPECT_GT(times[i] - times[i - 1], 0.25 - kExact) << i;
            EXPECT_LT(times[i] - times[i - 1], 1.0 + kExact) << i;
        }
        EXPECT_NEAR(times.back() - times[times.size() - 2], 0.005, kExact);  // right after the repeat
        EXPECT_EQ(test::decodeFirstPicture(path).at(160, 120), 40);
        EXPECT_EQ(decodeLastPictureLuma(path), 200);
        writer.reset();
        fs::remove(path);
    }
}

// A screen capture says when the picture was still. Its repeats then come
// at those times only, never at the writer's own now: a new picture taken
// after the last of them, however long it took to reach the writer, lands at
// its own time rather than behind a repeat stamped later.
TEST_F(FFmpegWriterTest, AnInputToldWhenThePictureWasStillRepeatsItAtThoseTimes) {
    FFmpegWriterOptions options;
    options.clock = [] { return kStart + 5.0; };  // every frame reaches the writer long after it was taken
    std::string path = file("screen.mp4");
    auto writer = makeFFmpegWriterFactory(options)->makeWriter(path, FileType::mpeg4);
    AssetWriterInput* input = writer->addVideoInput(videoSettings());
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kStart);
    input->append(frameAt(kStart, picture(320, 240, 0, 40)));
    for (double still : {0.25, 0.5, 0.75, 1.0, 1.25}) input->appendStill(kStart + still);
    input->append(frameAt(kStart + 1.3, picture(320, 240, 0, 200)));
    input->appendStill(kStart + 1.5);  // less than a repeat interval after the new picture
    input->markAsFinished();
    writer->endSession(kStart + 2.0);
    finishWritingAndWait(*writer);
    ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");
    auto probed = probeFile(path);
    ASSERT_EQ(probed.streams.size(), 1u);
    const std::vector<double> expected{0.0, 0.5, 1.0, 1.3};
    const std::vector<double>& times = probed.streams[0].packetTimes;
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], kExact) << i;
    EXPECT_EQ(decodeLastPictureLuma(path), 200);
}

// An encoder that falls behind is given more threads: a larger x264 opened
// beside it takes the stream over at a key frame, with the same headers, and
// every picture handed over comes out once, in order, and decodes to what
// it was.
TEST(FFmpegVideoEncoderTest, MoreThreadsTakeTheStreamOverAtAKeyFrame) {
    if (x264ThreadsMost() < 2) GTEST_SKIP() << "this process may use one processor only";
    VideoSettings settings = videoSettings(640, 360, 60);
    settings.maxKeyFrameInterval = 0;  // key frames only by time
    settings.maxKeyFrameDuration = 60;
    FFmpegVideoEncoder encoder(settings, X264Tuning{}, true);
    ASSERT_EQ(encoder.threads(), 1);
    std::vector<PacketPtr> packets;
    auto sink = [&](PacketPtr packet) { packets.push_back(std::move(packet)); };
    std::vector<int> lumas;  // of each picture handed over
    std::optional<int64_t> takenOverAt;
    auto next = [&] {
        const int64_t ticks = int64_t(lumas.size()) * encoder.nominalFrameTicks();
        const int luma = 16 + int(lumas.size() * 37 % 220);
        lumas.push_back(luma);
        encoder.encode(picture(640, 360, 0, luma), ticks, sink);
        if (!takenOverAt && encoder.threads() > 1) takenOverAt = ticks;
    };
    for (int i = 0; i < 5; ++i) next();
    ASSERT_TRUE(encoder.addThreads());
    EXPECT_FALSE(encoder.addThreads()) << "one is being opened already";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!takenOverAt && std::chrono::steady_clock::now() < deadline) next();
    ASSERT_TRUE(takenOverAt) << "the larger encoder never took over";
    EXPECT_EQ(encoder.threads(), 2);
    for (int i = 0; i < 5; ++i) next();
    encoder.flush(sink);

    ASSERT_EQ(packets.size(), lumas.size());
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    const AVCodecContext& coded = encoder.context();
    decoder->extradata = static_cast<uint8_t*>(av_mallocz(size_t(coded.extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(decoder->extradata, coded.extradata, size_t(coded.extradata_size));
    decoder->extradata_size = coded.extradata_size;
    ASSERT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);
    std::vector<int> decoded;
    FramePtr frame(av_frame_alloc());
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0)
            decoded.push_back(frame->data[0][180 * frame->linesize[0] + 320]);
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        const AVPacket& packet = *packets[i];
        if (i > 0) {
            EXPECT_GT(packet.pts, packets[i - 1]->pts) << i;
        }
        if (packet.pts == *takenOverAt) {
            EXPECT_TRUE(packet.flags & AV_PKT_FLAG_KEY) << "the first picture of the larger encoder";
        }
        ASSERT_EQ(avcodec_send_packet(decoder.get(), &packet), 0) << i;
        drain();
    }
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    ASSERT_EQ(decoded.size(), lumas.size());
    for (size_t i = 0; i < lumas.size(); ++i) EXPECT_NEAR(decoded[i], lumas[i], 3) << i;
}

TEST_F(FFmpegWriterTest, VideoStreamIsHighProfileWithoutReorderingTaggedBT601VideoRange) {
    std::string path = file("screen.mp4");
    auto writer = factory_->makeWriter(path, FileType::mpeg4);
    AssetWriterInput* input = writer->addVideoInput(videoSettings(640, 360, 60));
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kStart);
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(eventually([&] { return input->isReadyForMoreMediaData(); }));
        input->append(frameAt(kStart + i / 60.0, picture(640, 360, i)));
    }
    input->markAsFinished();
    writer->endSession(kStart + 0.5);
    finishWritingAndWait(*writer);
    ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");
    EXPECT_EQ(writer->error(), std::nullopt);

    auto probed = probeFile(path);
    EXPECT_NE(probed.format.find("mp4"), std::string::npos);
    const auto* video = probed.find("h264");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(video->width, 640);
    EXPECT_EQ(video->height, 360);
    EXPECT_EQ(video->videoDelay, 0);
    EXPECT_EQ(video->pixelFormat, "yuv420p");
    EXPECT_EQ(video->colorRange, "tv");
    EXPECT_EQ(video->colorSpace, "smpte170m");
    EXPECT_EQ(video->colorPrimaries, "bt709");
    EXPECT_EQ(video->packetTimes.size(), 30u);
    EXPECT_NEAR(video->duration, 0.5, kExact);
}

// Screen pixels converted as the capture converts them, encoded, and decoded
// the way a player does (with the matrix and range the file is tagged with)
// come back as they were: every patch within 3 levels.
TEST_F(FFmpegWriterTest, ColourChartDecodesToTheColoursItWasMadeOf) {
    constexpr int kPatch = 80, kSide = kPatch * test::kChartColumns;
    static_assert(test::kChartRows == test::kChartColumns);
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            uint32_t rgb = test::kColourChart[size_t(y / kPatch * test::kChartColumns + x / kPatch)];
            uint8_t* p = &pixels[(size_t(y) * kSide + x) * 4];  // B, G, R, X
            p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16), p[3] = 0;
        }
    auto image = std::make_shared<NV12Image>(kSide, kSide);
    NV12Converter().convert(pixels.data(), kSide * 4, kSide, kSide, PixelOrder::bgrx, *image);

    std::string path = file("chart.mp4");
    auto writer = factory_->makeWriter(path, FileType::mpeg4);
    VideoSettings settings = videoSettings(kSide, kSide, 30);
    settings.colourRange = ColourRange::full;  // as screen recordings have it
    AssetWriterInput* input = writer->addVideoInput(settings);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kStart);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(eventually([&] { return input->isReadyForMoreMediaData(); }));
        input->append(frameAt(kStart + i / 30.0, image));
    }
    input->markAsFinished();
    writer->endSession(kStart + 10 / 30.0);
    finishWritingAndWait(*writer);
    ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");

    const auto probed = probeFile(path);
    const auto* video = probed.find("h264");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->colorRange, "pc");
    EXPECT_EQ(video->colorSpace, "smpte170m");
    auto decoded = test::decodeLastPictureAsRgb(path);
    ASSERT_EQ(decoded.width, kSide);
    for (size_t i = 0; i < test::kColourChart.size(); ++i) {
        uint32_t rgb = test::kColourChart[i];
        int cx = int(i) % test::kChartColumns * kPatch + kPatch / 2, cy = int(i) / test::kChartColumns * kPatch + kPatch / 2;
        const unsigned char* got = decoded.at(cx, cy);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int(got[c]), int((rgb >> (16 - 8 * c)) & 0xff), 3)
                << "patch " << i << " #" << std::hex << rgb << std::dec << " channel " << "RGB"[c];
    }
}

// A page of small dark glyphs on white, the hardest still content for a bit
// rate budget: made-up glyphs of horizontal and vertical strokes in 5x9
// boxes, in 6x13 cells, like a bitmap terminal font.
std::shared_ptr<const NV12Image> textPage(int width, int height, uint32_t seed) {
    auto image = std::make_shared<NV12Image>(width, height);
    std::fill(image->bytes.begin(), image->bytes.end(), uint8_t(128));
    std::fill(image->y(), image->y() + size_t(width) * height, uint8_t(235));
    auto ink = [&](int x, int y) { image->y()[size_t(y) * size_t(width) + size_t(x)] = 16; };
    for (int cy = 0; cy + 13 <= height; cy += 13)
        for (int cx = 0; cx + 6 <= width; cx += 6) {
            seed = seed * 1103515245u + 12345u;
            uint32_t strokes = seed >> 16;
            if ((strokes & 7) == 0) continue;  // a space
            for (int y = 0; y < 9; ++y) {
                if (strokes & 8) ink(cx, cy + 2 + y);       // left
                if (strokes & 16) ink(cx + 4, cy + 2 + y);  // right
                if (strokes & 32) ink(cx + 2, cy + 2 + y);  // middle
            }
            for (int x = 0; x < 5; ++x) {
                if (strokes & 64) ink(cx + x, cy + 2);    // top
                if (strokes & 128) ink(cx + x, cy + 6);   // centre
                if (strokes & 256) ink(cx + x, cy + 10);  // bottom
            }
        }
    return image;
}

double lumaPsnr(const test::DecodedPicture& decoded, const NV12Image& source) {
    double squares = 0;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            double d = decoded.at(x, y) - source.y()[size_t(y) * source.strideY + x];
            squares += d * d;
        }
    double mse = squares / (double(source.width) * source.height);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A still screen sends one picture and then nothing, so that picture alone
// must be sharp, although the bit rate's share of one frame (249 kbit here) is
// far too small for a page of text: a quality target under the bit-rate
// ceiling lets it take what it needs, where an average bit rate spreads the
// budget evenly.
TEST_F(FFmpegWriterTest, AStillPageIsSharpInItsOneFrame) {
    struct Case {
        double crf;  // 0: average bit rate
        double atLeast, below;  // PSNR of the picture in the file, dB
    };
    for (Case each : {Case{0, 0, 38}, Case{23, 38, 99}}) {
        SCOPED_TRACE("crf " + std::to_string(each.crf));
        FFmpegWriterOptions options = frozenClock();
        options.x264.crf = each.crf;
        auto factory = makeFFmpegWriterFactory(options);
        std::string path = file("page" + std::to_string(int(each.crf)) + ".mp4");
        auto writer = factory->makeWriter(path, FileType::mpeg4);
        VideoSettings settings = videoSettings(1920, 1080, 60);
        settings.averageBitRate = 14929920;  // what a screen of this size gets: 249 kbit a frame
        AssetWriterInput* input = writer->addVideoInput(settings);
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(kStart);
        auto page = textPage(1920, 1080, 7);
        input->append(frameAt(kStart, page));
        input->markAsFinished();
        writer->endSession(kStart + 1.0);
        finishWritingAndWait(*writer);
        ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");
        double psnr = lumaPsnr(test::decodeFirstPicture(path), *page);
        EXPECT_GE(psnr, each.atLeast);
        EXPECT_LT(psnr, each.below);
    }
}

// The repeats of a still picture first sharpen it at the quality target, as
// far as the bit rate lets them; the later ones only hold it: each leaves
// its blocks as they were decoded (skipped), mostly in a packet of a few
// dozen bytes, which costs the encoder far less than refining it again. A
// key frame among them starts the picture afresh: it and the repeats after
// it refine it again.
TEST_F(FFmpegWriterTest, RepeatsOfAStillPictureSharpenItAndThenHoldIt) {
    FFmpegWriterOptions options;
    options.stillRepeatSeconds = 0.01;
    std::atomic<int> looks{0};
    options.clock = [&] { return kStart + 0.25 * ++looks; };  // a quarter of a second on at each look
    std::string path = file("held.mp4");
    auto writer = makeFFmpegWriterFactory(options)->makeWriter(path, FileType::mpeg4);
    VideoSettings settings = videoSettings(640, 360, 30);
    settings.averageBitRate = 300000;  // too little for the page in one picture
    settings.maxKeyFrameInterval = 2 * kRefiningRepeats + 2;  // key frames among the held repeats
    AssetWriterInput* input = writer->addVideoInput(settings);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kStart);
    auto page = textPage(640, 360, 7);
    input->append(frameAt(kStart, page));
    const size_t pictures = 3 * size_t(settings.maxKeyFrameInterval);  // two key frames after the first
    EXPECT_TRUE(eventually([&] {
        try {
            auto probed = probeFile(path);
            return probed.streams.size() == 1 && probed.streams[0].packetTimes.size() >= pictures;
        } catch (const std::runtime_error&) {
            return false;  // nothing readable written yet
        }
    }));
    finishWritingAndWait(*writer);
    ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");

    auto probed = probeFile(path);
    ASSERT_EQ(probed.streams.size(), 1u);
    const test::ProbedStream& stream = probed.streams[0];
    auto decoded = test::decodePictures(path);
    ASSERT_EQ(decoded.size(), stream.packetSizes.size());
    ASSERT_GE(decoded.size(), pictures);
    const size_t refined = kRefiningRepeats;  // the picture after the last refining repeat
    const double first = lumaPsnr(decoded[0], *page), sharpest = lumaPsnr(decoded[refined], *page);
    EXPECT_GT(sharpest, first + 3.0) << "first " << first;
    int refining = 0, holding = 0;
    size_t keys = 0, sinceKey = 0;
    double refinedSinceKey = sharpest, key = 0;
    for (size_t i = 1; i < decoded.size(); ++i) {
        sinceKey = stream.packetKeys[i] ? 0 : sinceKey + 1;
        const double psnr = lumaPsnr(decoded[i], *page);
        if (stream.packetKeys[i]) {
            ++keys;
            key = psnr;
        }
        if (keys > 0 && sinceKey == size_t(kRefiningRepeats)) {
            refinedSinceKey = psnr;  // refined again after the key frame
            EXPECT_GT(psnr, key + 2.0) << "refined after key frame, picture " << i;
        }
        if (i <= refined || (keys > 0 && sinceKey <= size_t(kRefiningRepeats))) {
            if (!stream.packetKeys[i]) refining += stream.packetSizes[i];
            continue;
        }
        holding += stream.packetSizes[i];
        // Held pictures lose nothing (now and then x264 still refines a few blocks).
        EXPECT_GT(psnr, refinedSinceKey - 0.05) << "holding repeat " << i;
    }
    EXPECT_GE(keys, 2u);
    EXPECT_LT(holding, refining / 10) << "refining repeats " << refining << " bytes";
}

// Content that changes every frame gets no more than the bit rate.
TEST_F(FFmpegWriterTest, ChangingContentStaysWithinTheBitRate) {
    std::string path = file("busy.mp4");
    auto writer = factory_->makeWriter(path, FileType::mpeg4);
    VideoSettings settings = videoSettings(640, 360, 30);
    settings.averageBitRate = 1000000;
    AssetWriterInput* input = writer->addVideoInput(settings);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kStart);
    const int frames = 90;  // 3 s
    for (int i = 0; i < frames; ++i) {
        ASSERT_TRUE(eventually([&] { return input->isReadyForMoreMediaData(); }));
        input->append(frameAt(kStart + i / 30.0, textPage(640, 360, uint32_t(i) + 1)));
    }
    input->markAsFinished();
    writer->endSession(kStart + frames / 30.0);
    finishWritingAndWait(*writer);
    ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");
    // The buffer (two seconds of the rate) may come on top of it.
    double seconds = frames / 30.0;
    EXPECT_LE(double(fs::file_size(path)) * 8, double(settings.averageBitRate) * (seconds + 2.0));
}

// A key frame comes at least every maxKeyFrameDuration of presentation time
// and every maxKeyFrameInterval pictures, whichever is first: a source that
// sends one picture a second (a still screen's repeats, a starved camera)
// must not go a minute between key frames.
TEST_F(FFmpegWriterTest, KeyFramesComeByTimeOrByCountWhicheverIsFirst) {
    struct Case {
        const char* name;
        double picturesPerSecond;
        int seconds;
        double maxKeyFrameDuration;
        double expectedGap;  // seconds between key frames
    };
    for (Case each : {Case{"slow pictures: by time", 1.0, 12, 2.0, 2.0},
                      Case{"fast pictures: by count", 30.0, 5, 2.0, 1.0},
                      Case{"no duration: by count only", 1.0, 12, 0.0, 30.0}}) {
        SCOPED_TRACE(each.name);
        std::string path = file("keys.mp4");
        fs::remove(path);
        auto writer = factory_->makeWriter(path, FileType::mpeg4);
        VideoSettings settings = videoSettings(320, 240, 30);
        settings.maxKeyFrameInterval = 30;
        settings.maxKeyFrameDuration = each.maxKeyFrameDuration;
        AssetWriterInput* input = writer->addVideoInput(settings);
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(kStart);
        const int pictures = int(each.picturesPerSecond * each.seconds);
        for (int i = 0; i < pictures; ++i) {
            ASSERT_TRUE(eventually([&] { return input->isReadyForMoreMediaData(); }));
            input->append(frameAt(kStart + i / each.picturesPerSecond, picture(320, 240, i)));
        }
        input->markAsFinished();
        writer->endSession(kStart + pictures / each.picturesPerSecond);
        finishWritingAndWait(*writer);
        ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");

        auto probed = probeFile(path);
        ASSERT_EQ(probed.streams.size(), 1u);
        const test::ProbedStream& stream = probed.streams[0];
        std::vector<double> keys;
        for (size_t i = 0; i < stream.packetTimes.size(); ++i)
            if (stream.packetKeys[i]) keys.push_back(stream.packetTimes[i]);
        ASSERT_FALSE(keys.empty());
        EXPECT_NEAR(keys.front(), 0.0, kExact);
        const double last = stream.packetTimes.back();
        const size_t expectedKeys = size_t(std::floor(last / each.expectedGap + kExact)) + 1;
        EXPECT_EQ(keys.size(), expectedKeys);
        for (size_t k = 1; k < keys.size(); ++k)
            EXPECT_NEAR(keys[k] - keys[k - 1], each.expectedGap, kExact) << "key frame " << k;
    }
}

// Under a quality target (the default) the encoder codes a few black
// pictures of its own before the first frame (its memory is made then, not
// while frames wait): none of them reaches the file, and the first frame is a
// key frame that shows itself.
TEST_F(FFmpegWriterTest, WarmUpPicturesNeverReachTheFile) {
    const std::vector<int> lumas = {200, 180, 160, 140, 120};
    {
        std::string path = file("warm.mp4");
        auto writer = factory_->makeWriter(path, FileType::mpeg4);
        AssetWriterInput* input = writer->addVideoInput(videoSettings());
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(kStart);
        for (size_t i = 0; i < lumas.size(); ++i) {
            ASSERT_TRUE(eventually([&] { return input->isReadyForMoreMediaData(); }));
            EXPECT_TRUE(input->append(frameAt(kStart + double(i) / 30, picture(320, 240, 0, lumas[i]))));
        }
        input->markAsFinished();
        writer->endSession(kStart + double(lumas.size()) / 30);
        finishWritingAndWait(*writer);
        ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");

        auto probed = probeFile(path);
        ASSERT_EQ(probed.streams.size(), 1u);
        const test::ProbedStream& stream = probed.streams[0];
        ASSERT_EQ(stream.packetTimes.size(), lumas.size());
        EXPECT_NEAR(stream.packetTimes.front(), 0.0, kExact);
        EXPECT_TRUE(stream.packetKeys.front());
        auto decoded = test::decodePictures(path);
        ASSERT_EQ(decoded.size(), lumas.size());
        for (size_t i = 0; i < lumas.size(); ++i) EXPECT_NEAR(decoded[i].at(160, 120), lumas[i], 3) << "picture " << i;
    }
}

TEST_F(FFmpegWriterTest, PicturesOfAnotherSizeAreFittedOrStretched) {
    struct Case {
        bool keepAspect;
        ColourRange range;
        int lumaAtLeftEdge;  // what the output shows at x = 10: black bars in the range's black
    };
    for (Case each : {Case{true, ColourRange::video, 16}, Case{true, ColourRange::full, 0},
                      Case{false, ColourRange::video, 235}}) {
        SCOPED_TRACE(std::string(each.keepAspect ? "fitted" : "stretched") +
                     (each.range == ColourRange::full ? ", full range" : ", video range"));
        std::string path = file("webcam.mp4");
        auto writer = factory_->makeWriter(path, FileType::mpeg4);
        VideoSettings settings = videoSettings(320, 180);
        settings.scalingResizeAspect = each.keepAspect;
        settings.colourRange = each.range;
        AssetWriterInput* input = writer->addVideoInput(settings);
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(kStart);
        input->append(frameAt(kStart, picture(160, 160, 0, 235)));
        finishWritingAndWait(*writer);
        ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");

        auto decoded = test::decodeFirstPicture(path);
        ASSERT_EQ(decoded.width, 320);
        ASSERT_EQ(decoded.height, 180);
        EXPECT_NEAR(decoded.at(160, 90), 235, 6);
        EXPECT_NEAR(decoded.at(10, 90), each.lumaAtLeftEdge, 6);
    }
}

// --- audio ---

struct AudioFormatCase {
    const char* name;
    FileType type;
    int rate, channels;              // the file's
    int sourceRate, sourceChannels;  // what the source delivers
    std::vector<int> chunks;         // chunk lengths in frames, used in turn
};

TEST_F(FFmpegWriterTest, AudioIsConvertedToTheFileFormatFromChunksOfAnySize) {
    const std::vector<AudioFormatCase> cases = {
        {"mono 44100 Hz", FileType::m4a, 44100, 1, 44100, 1, {441, 113, 997, 1, 2048}},
        {"stereo 48000 Hz", FileType::m4a, 48000, 2, 48000, 2, {480, 333, 1025, 7}},
        {"stereo 48000 Hz from mono 96000 Hz", FileType::m4a, 48000, 2, 96000, 1, {960, 501}},
        {"stereo 16000 Hz from six channels at 8000 Hz", FileType::m4a, 16000, 2, 8000, 6, {160, 77}},
        {"mono 48000 Hz in an MPEG-4 file", FileType::mpeg4, 48000, 1, 48000, 2, {1024, 99}},
    };
    const double seconds = 1.0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::string path = file(each.type == FileType::m4a ? "mic.m4a" : "audio.mp4");
        auto writer = factory_->makeWriter(path, each.type);
        AssetWriterInput* input = writer->addAudioInput(audioSettings(each.rate, each.channels));
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(kStart);
        int64_t written = 0;
        const int64_t total = int64_t(seconds * each.sourceRate);
        for (size_t i = 0; written < total; ++i) {
            int frames = int(std::min<int64_t>(each.chunks[i % each.chunks.size()], total - written));
            ASSERT_TRUE(eventually([&] { return input->isReadyForMoreMediaData(); }));
            EXPECT_TRUE(input->append(toneAt(kStart + double(written) / each.sourceRate, each.sourceRate,
                                             each.sourceChannels, frames, written)));
            written += frames;
        }
        input->markAsFinished();
        finishWritingAndWait(*writer);
        ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");

        auto probed = probeFile(path);
        ASSERT_EQ(probed.streams.size(), 1u);
        const auto& audio = probed.streams[0];
        EXPECT_EQ(audio.codec, "aac");
        EXPECT_EQ(audio.sampleRate, each.rate);
        EXPECT_EQ(audio.channels, each.channels);
        EXPECT_NEAR(audio.duration, seconds, 1024.0 / each.rate);
        auto decoded = test::decodeAudio(path);
        EXPECT_NEAR(double(decoded.size()) / each.rate, seconds, 1024.0 / each.rate);
        double level = rms(decoded, decoded.size() / 4, decoded.size() * 3 / 4);
        EXPECT_GT(level, 0.15) << "the tone is missing";
        EXPECT_LT(level, 1.0);
    }
}

struct AudioTimingCase {
    const char* name;
    std::vector<std::pair<double, double>> chunks;  // (start, length) in seconds after kStart
    std::optional<double> end;
    double expectedDuration;
    std::optional<std::pair<double, double>> silent;  // a stretch that must be silent
};

TEST_F(FFmpegWriterTest, AudioTimeLineFollowsTheSampleTimes) {
    auto run = [](double from, double to) {
        std::vector<std::pair<double, double>> chunks;
        for (double t = from; t < to - 1e-9; t += 0.1) chunks.emplace_back(t, 0.1);
        return chunks;
    };
    auto join = [](auto a, const auto& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<AudioTimingCase> cases = {
        {"a gap in the source becomes silence", join(run(0, 0.5), run(1.5, 2.0)), std::nullopt, 2.0,
         std::pair{0.6, 1.4}},
        {"samples after the end time are cut", run(0, 1.0), 0.55, 0.55, std::nullopt},
        {"the track runs on in silence until the end time", run(0, 1.0), 2.0, 2.0, std::pair{1.1, 1.9}},
        {"samples before the start are dropped", join(std::vector<std::pair<double, double>>{{-0.3, 0.1}, {-0.05, 0.1}},
                                                      run(0.05, 1.0)),
         std::nullopt, 1.05, std::nullopt},
    };
    const int rate = 48000;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::string path = file("system.m4a");
        auto writer = factory_->makeWriter(path, FileType::m4a);
        AssetWriterInput* input = writer->addAudioInput(audioSettings(rate, 2, 192000));
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(kStart);
        for (auto [start, length] : each.chunks) {
            ASSERT_TRUE(eventually([&] { return input->isReadyForMoreMediaData(); }));
            input->append(toneAt(kStart + start, rate, 2, int(std::lround(length * rate)), std::lround(start * rate)));
        }
        input->markAsFinished();
        if (each.end) writer->endSession(kStart + *each.end);
        finishWritingAndWait(*writer);
        ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");

        auto probed = probeFile(path);
        ASSERT_EQ(probed.streams.size(), 1u);
        EXPECT_NEAR(probed.streams[0].duration, each.expectedDuration, 1024.0 / rate);
        auto decoded = test::decodeAudio(path);
        EXPECT_NEAR(double(decoded.size()) / rate, each.expectedDuration, 1024.0 / rate);
        EXPECT_GT(rms(decoded, 0, size_t(0.4 * rate)), 0.15) << "the tone is missing at the start";
        if (each.silent) {
            EXPECT_LT(rms(decoded, size_t(each.silent->first * rate), size_t(each.silent->second * rate)), 0.01);
        }
    }
}

TEST_F(FFmpegWriterTest, OneFileCanHoldVideoAndAudio) {
    std::string path = file("both.mp4");
    auto writer = factory_->makeWriter(path, FileType::mpeg4);
    AssetWriterInput* video = writer->addVideoInput(videoSettings());
    AssetWriterInput* audio = writer->addAudioInput(audioSettings(48000, 2));
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kStart);
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(eventually([&] { return video->isReadyForMoreMediaData() && audio->isReadyForMoreMediaData(); }));
        video->append(frameAt(kStart + i / 30.0, picture(320, 240, i)));
        audio->append(toneAt(kStart + i / 30.0, 48000, 2, 1600, i * 1600));
    }
    writer->endSession(kStart + 1.0);
    finishWritingAndWait(*writer);
    ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");
    auto probed = probeFile(path);
    ASSERT_NE(probed.find("h264"), nullptr);
    ASSERT_NE(probed.find("aac"), nullptr);
    EXPECT_NEAR(probed.find("h264")->duration, 1.0, kExact);
    EXPECT_NEAR(probed.find("aac")->duration, 1.0, 1024.0 / 48000);
}

// --- inputs, queue, state ---

TEST_F(FFmpegWriterTest, InputsThatCannotBeTakenAreRefused) {
    struct Case {
        const char* name;
        FileType type;
        std::function<AssetWriterInput*(AssetWriter&)> add;
    };
    auto withVideo = [](auto change) {
        return [change](AssetWriter& writer) {
            VideoSettings settings = videoSettings();
            change(settings);
            return writer.addVideoInput(settings);
        };
    };
    auto withAudio = [](auto change) {
        return [change](AssetWriter& writer) {
            AudioSettings settings = audioSettings(48000, 2);
            change(settings);
            return writer.addAudioInput(settings);
        };
    };
    const std::vector<Case> cases = {
        {"odd width", FileType::mpeg4, withVideo([](VideoSettings& s) { s.width = 321; })},
        {"empty picture", FileType::mpeg4, withVideo([](VideoSettings& s) { s.height = 0; })},
        {"no bit rate", FileType::mpeg4, withVideo([](VideoSettings& s) { s.averageBitRate = 0; })},
        {"frame reordering", FileType::mpeg4, withVideo([](VideoSettings& s) { s.allowFrameReordering = true; })},
        {"zero frame rate", FileType::mpeg4, withVideo([](VideoSettings& s) { s.expectedSourceFrameRate = 0; })},
        {"video in an M4A file", FileType::m4a, withVideo([](VideoSettings&) {})},
        {"three channels", FileType::m4a, withAudio([](AudioSettings& s) { s.channels = 3; })},
        {"rate AAC does not have", FileType::m4a, withAudio([](AudioSettings& s) { s.sampleRate = 44000; })},
        {"fractional rate", FileType::m4a, withAudio([](AudioSettings& s) { s.sampleRate = 44100.5; })},
        {"second video input", FileType::mpeg4,
         [](AssetWriter& writer) {
             writer.addVideoInput(videoSettings());
             return writer.addVideoInput(videoSettings());
         }},
        {"second audio input", FileType::m4a,
         [](AssetWriter& writer) {
             writer.addAudioInput(audioSettings(48000, 2));
             return writer.addAudioInput(audioSettings(48000, 2));
         }},
        {"after writing started", FileType::mpeg4,
         [](AssetWriter& writer) {
             writer.addVideoInput(videoSettings());
             writer.startWriting();
             return writer.addAudioInput(audioSettings(48000, 2));
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto writer = factory_->makeWriter(file("refused.mp4"), each.type);
        EXPECT_EQ(each.add(*writer), nullptr);
    }
    // A fitting pair is taken, so the refusals above are about the settings.
    auto writer = factory_->makeWriter(file("taken.mp4"), FileType::mpeg4);
    EXPECT_NE(writer->addVideoInput(videoSettings()), nullptr);
    EXPECT_NE(writer->addAudioInput(audioSettings(44100, 1)), nullptr);
}

TEST_F(FFmpegWriterTest, AppendingBeforeWritingStartsFails) {
    auto writer = factory_->makeWriter(file("screen.mp4"), FileType::mpeg4);
    AssetWriterInput* video = writer->addVideoInput(videoSettings());
    AssetWriterInput* audio = writer->addAudioInput(audioSettings(48000, 2));
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(video->isReadyForMoreMediaData());
    EXPECT_FALSE(video->append(frameAt(kStart, picture(320, 240, 0))));
    EXPECT_FALSE(audio->append(toneAt(kStart, 48000, 2, 480, 0)));
    EXPECT_FALSE(video->append(toneAt(kStart, 48000, 2, 480, 0))) << "audio on a video input";
    EXPECT_EQ(writer->status(), WriterStatus::unknown);
    EXPECT_EQ(writer->error(), std::nullopt);
}

TEST_F(FFmpegWriterTest, InputIsNotReadyWhileItsQueueIsFullAndAppendingNeverWaits) {
    // 320x240 NV12 pictures are 115200 bytes each.
    constexpr size_t kPictureBytes = 320 * 240 * 3 / 2;
    struct Case {
        const char* name;
        bool video;
        int videoFrames;
        size_t videoBytes;
    };
    for (Case each : {Case{"video, two frames", true, 2, size_t(1) << 30},
                      Case{"video, bytes of less than two pictures", true, 8, kPictureBytes + 1},
                      Case{"video, bytes of less than one picture", true, 8, 1000},
                      Case{"audio", false, 2, size_t(1) << 30}}) {
        SCOPED_TRACE(each.name);
        Gate gate;  // holds the encoding thread at the first sample
        FFmpegWriterOptions options = frozenClock();
        options.videoQueueFrames = each.videoFrames;
        options.videoQueueBytes = each.videoBytes;
        options.audioQueueSeconds = 0.15;
        options.beforeEachSample = [&] { gate.wait(); };
        std::string path = file(each.video ? "screen.mp4" : "mic.m4a");
        auto writer = makeFFmpegWriterFactory(options)->makeWriter(path, each.video ? FileType::mpeg4 : FileType::m4a);
        AssetWriterInput* input = each.video ? writer->addVideoInput(videoSettings())
                                             : writer->addAudioInput(audioSettings(48000, 1));
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(kStart);
        auto appendNumber = [&](int i) {
            return each.video ? input->append(frameAt(kStart + i * 0.1, picture(320, 240, i)))
                              : input->append(toneAt(kStart + i * 0.1, 48000, 1, 4800, i * 4800));
        };
        EXPECT_TRUE(input->isReadyForMoreMediaData());
        EXPECT_TRUE(appendNumber(0));
        // However large the pictures, one may always wait.
        EXPECT_EQ(input->isReadyForMoreMediaData(), each.videoBytes > kPictureBytes);
        EXPECT_TRUE(appendNumber(1));
        EXPECT_FALSE(input->isReadyForMoreMediaData()) << "two samples wait for the encoder";
        // A caller that appends anyway is neither held up nor refused.
        EXPECT_TRUE(appendNumber(2));
        EXPECT_FALSE(input->isReadyForMoreMediaData());
        gate.open();
        EXPECT_TRUE(eventually([&] { return input->isReadyForMoreMediaData(); }));
        writer->endSession(kStart + 0.3);
        finishWritingAndWait(*writer);
        ASSERT_EQ(writer->status(), WriterStatus::completed) << writer->error().value_or("");
        EXPECT_NEAR(probeFile(path).streams.at(0).duration, 0.3, each.video ? kExact : 1024.0 / 48000);
    }
}

TEST_F(FFmpegWriterTest, CancellingRemovesTheFile) {
    for (bool started : {false, true}) {
        SCOPED_TRACE(started ? "while writing" : "before writing started");
        std::string path = file("screen.mp4");
        auto writer = factory_->makeWriter(path, FileType::mpeg4);
        AssetWriterInput* input = writer->addVideoInput(videoSettings());
        ASSERT_NE(input, nullptr);
        if (started) {
            ASSERT_TRUE(writer->startWriting());
            writer->startSession(kStart);
            for (int i = 0; i < 5; ++i) input->append(frameAt(kStart + i / 30.0, picture(320, 240, i)));
        }
        writer->cancelWriting();
        EXPECT_EQ(writer->status(), WriterStatus::cancelled);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(input->append(frameAt(kStart + 1, picture(320, 240, 9))));
        // Finishing a cancelled writer still completes, and makes no file.
        finishWritingAndWait(*writer);
        EXPECT_EQ(writer->status(), WriterStatus::cancelled);
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(FFmpegWriterTest, AWriterThatNeverStartedLeavesNoFile) {
    std::string path = file("screen.mp4");
    auto writer = factory_->makeWriter(path, FileType::mpeg4);
    EXPECT_TRUE(fs::exists(path)) << "the file is made with the writer";
    writer.reset();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FFmpegWriterTest, AFileThatCannotBeMadeIsAReadableError) {
    std::ofstream(file("plain")) << "x";
    fs::create_directory(file("folder"));
    struct Case {
        std::string path;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {file("missing/screen.mp4"), "No such file or directory"},
        {file("plain/screen.mp4"), "Not a directory"},
        {file("folder"), "Is a directory"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        try {
            factory_->makeWriter(each.path, FileType::mpeg4);
            ADD_FAILURE() << "made a writer";
        } catch (const PlatformError& error) {
            EXPECT_EQ(std::string(error.what()), "cannot open " + each.path + ": " + each.reason);
        }
    }
}

// The header waits for the first fragment, so a file that takes no bytes
// fails the writer there, about a second and a half into the recording.
TEST_F(FFmpegWriterTest, AFileThatCannotBeWrittenFailsTheWriterAtItsFirstFragment) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto writer = factory_->makeWriter("/dev/full", FileType::mpeg4);
    AssetWriterInput* input = writer->addVideoInput(videoSettings());
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kStart);
    int seed = 0;
    for (double time : steps(0, 2.5, 0.1)) {
        if (writer->status() == WriterStatus::failed) break;
        ASSERT_TRUE(eventually([&] { return input->isReadyForMoreMediaData() || writer->status() == WriterStatus::failed; }));
        input->append(frameAt(kStart + time, picture(320, 240, seed++)));
    }
    ASSERT_TRUE(eventually([&] { return writer->status() == WriterStatus::failed; }));
    EXPECT_EQ(writer->error(), "cannot write /dev/full: No space left on device");
    EXPECT_FALSE(input->append(frameAt(kStart + 3, picture(320, 240, 0))));
    EXPECT_FALSE(writer->startWriting()) << "a writer starts once";
    finishWritingAndWait(*writer);
    EXPECT_EQ(writer->status(), WriterStatus::failed);
    EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST_F(FFmpegWriterTest, AFailureWhileWritingFailsTheWriterWithItsReason) {
    std::string path = file("mic.m4a");
    auto writer = factory_->makeWriter(path, FileType::m4a);
    AssetWriterInput* input = writer->addAudioInput(audioSettings(48000, 2));
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kStart);
    EXPECT_TRUE(input->append(toneAt(kStart, 48000, 2, 4800, 0)));
    // More channels than the resampler can take.
    EXPECT_TRUE(input->append(toneAt(kStart + 0.1, 48000, 100, 480, 0)));
    ASSERT_TRUE(eventually([&] { return writer->status() == WriterStatus::failed; }));
    EXPECT_EQ(writer->error(), "cannot write " + path + ": cannot convert audio of 48000 Hz, 100 channels: Invalid argument");
    EXPECT_FALSE(input->isReadyForMoreMediaData());
    EXPECT_FALSE(input->append(toneAt(kStart + 0.2, 48000, 2, 480, 0)));
    finishWritingAndWait(*writer);
    EXPECT_EQ(writer->status(), WriterStatus::failed);
}

TEST_F(FFmpegWriterTest, EncodingRunsOnTheWritersOwnNamedThread) {
    std::string seen;
    FFmpegWriterOptions options = frozenClock();
    options.beforeEachSample = [&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
    };
    auto writer = makeFFmpegWriterFactory(options)->makeWriter(file("screen.mp4"), FileType::mpeg4);
    AssetWriterInput* input = writer->addVideoInput(videoSettings());
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kStart);
    input->append(frameAt(kStart, picture(320, 240, 0)));
    finishWritingAndWait(*writer);
    EXPECT_EQ(seen, "quill.encode.sc");  // "quill.encode.screen", cut to the 15 characters Linux keeps
}

}  // namespace
}  // namespace quill
