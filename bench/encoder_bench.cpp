// Encodes changing 1920x1080 NV12 frames in real time through the FFmpeg
// asset writer and prints what it cost: CPU seconds (all threads, minus the
// time this program spends making the frames), frames taken and written
// against the frames offered, and the peak resident memory.
//
//   encoder_bench [--preset P] [--tune T] [--threads N] [--params x264opts]
//                 [--seconds S] [--fps F] [--width W] [--height H] [--scroll PX]
//                 [--out FILE] [--x264-log 1]
//
// With --x264-log 1 FFmpeg's own log (x264's statistics) goes to standard
// error; add --params ssim=1 to have x264 measure the quality it reached.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg/FFmpegWriterFactory.h"

namespace {

using quill::NV12Image;

// CPU of the calling thread only; main wraps frame making with it so that cost can be taken out of
// the process total.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// User plus system time of every thread in the process, encoder threads included.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// On Linux ru_maxrss is in KiB; main divides by 1024 to print MiB.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A tall page of something like text: lines of small random glyphs on white,
// a few coloured boxes. Frames are windows of it, scrolled a little each time.
NV12Image makePage(int width, int height) {
    // The fixed seed 42 makes every run encode the same page. Luma 235 and chroma 128 give white
    // with no colour in limited-range NV12.
    NV12Image page(width, height);
    std::mt19937 random(42);
    std::memset(page.y(), 235, size_t(width) * height);
    std::memset(page.uv(), 128, size_t(width) * (height / 2));
    // Text lines start every 24 rows inside 60 px margins. Each glyph is an 8x14 cell at a 9 px
    // pitch in which about one pixel in three is set dark (16 to 55). Words are 2 to 10 glyphs
    // long, with one blank cell after each word.
    for (int line = 40; line + 14 < height; line += 24) {
        int x = 60 + int(random() % 40);
        while (x + 8 < width - 60) {
            int word = 2 + int(random() % 9);
            for (int g = 0; g < word && x + 8 < width - 60; ++g, x += 9)
                for (int y = 0; y < 14; ++y)
                    for (int dx = 0; dx < 8; ++dx)
                        if (random() % 3 == 0) page.y()[size_t(line + y) * width + x + dx] = uint8_t(16 + random() % 40);
            x += 9;
        }
    }
    // One 300x200 box per 300 rows, so a 3240-row page gets 10. Corners are forced even so each
    // box lines up with NV12's 2x2 chroma blocks.
    for (int box = 0; box < height / 300; ++box) {
        int bx = int(random() % (width - 300)) & ~1, by = int(random() % (height - 200)) & ~1;
        uint8_t u = uint8_t(random()), v = uint8_t(random());
        for (int y = by; y < by + 200; ++y) std::memset(page.y() + size_t(y) * width + bx, 120, 300);
        // Each UV row holds interleaved U,V pairs, one pair per two pixels, with a stride of width
        // bytes. So the box's chroma covers rows by/2 to (by+200)/2 and every second column.
        for (int y = by / 2; y < (by + 200) / 2; ++y)
            for (int x = bx; x < bx + 300; x += 2) {
                page.uv()[size_t(y) * width + x] = u;
                page.uv()[size_t(y) * width + x + 1] = v;
            }
    }
    return page;
}

std::shared_ptr<const NV12Image> frameOf(const NV12Image& page, int width, int height, int offset) {
    auto frame = std::make_shared<NV12Image>(width, height);
    // Offsets wrap within page.height - height and are forced even so the chroma row offset/2
    // matches. With scroll 4, frame 1000 and a 3240-row page: 4000 % 2160 = 1840, so luma comes
    // from row 1840 and chroma from row 920.
    offset = (offset % (page.height - height)) & ~1;
    std::memcpy(frame->y(), page.y() + size_t(offset) * width, size_t(width) * height);
    std::memcpy(frame->uv(), page.uv() + size_t(offset / 2) * width, size_t(width) * (height / 2));
    return frame;
}

struct Written {
    long packets = 0;
    double duration = 0;
    std::string profile;
    double megabits = 0;  // per second
};

// Reads the written file back with libavformat: duration and profile come from stream 0, and
// packets are counted by reading them all. If the file cannot be opened, every field keeps its
// default.
Written inspect(const std::string& path) {
    Written written;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return written;
    avformat_find_stream_info(input, nullptr);
    const AVStream* stream = input->streams[0];
    written.duration = double(stream->duration) * av_q2d(stream->time_base);
    const char* profile = avcodec_profile_name(stream->codecpar->codec_id, stream->codecpar->profile);
    written.profile = profile ? profile : "?";
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        ++written.packets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    // Rate from the whole file size: 7,500,000 bytes over 10 s is 6 Mb/s. It stays 0 when no
    // duration is known.
    if (written.duration > 0) written.megabits = double(std::filesystem::file_size(path)) * 8 / written.duration / 1e6;
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    quill::FFmpegWriterOptions options;
    double seconds = 10;
    int fps = 60, width = 1920, height = 1080, scroll = 4;
    std::string out = "/tmp/quill-encoder-bench.mp4";
    bool x264Log = false;
    // Flags come in pairs; a trailing flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--preset") options.x264.preset = value;
        else if (flag == "--tune") options.x264.tune = value;
        else if (flag == "--threads") options.x264.threads = std::stoi(value);
        else if (flag == "--params") options.x264.params = value;
        else if (flag == "--seconds") seconds = std::stod(value);
        else if (flag == "--fps") fps = std::stoi(value);
        else if (flag == "--width") width = std::stoi(value);
        else if (flag == "--height") height = std::stoi(value);
        else if (flag == "--scroll") scroll = std::stoi(value);
        else if (flag == "--out") out = value;
        else if (flag == "--x264-log") x264Log = value == "1";
        else {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            // An unknown flag ends the run with status 64 before anything is written.
            return 64;
        }
    }

    // The page is three screens tall, so frames scroll through it before wrapping.
    NV12Image page = makePage(width, height * 3);
    auto factory = quill::makeFFmpegWriterFactory(options);
    if (x264Log) {
        av_log_set_level(AV_LOG_INFO);
        av_log_set_callback(av_log_default_callback);
    }
    auto writer = factory->makeWriter(out, quill::FileType::mpeg4);
    quill::VideoSettings settings;
    settings.width = width;
    settings.height = height;
    // About 0.12 bits per pixel per frame, with a floor of 4 Mb/s: 1920x1080 at 60 fps gives
    // 14,929,920, while 1280x720 at 30 fps (3,317,760) is raised to 4,000,000. Key frames come at
    // least every two seconds.
    settings.averageBitRate = std::max<int64_t>(4000000, int64_t(double(int64_t(width) * height * fps) * 0.12));
    settings.expectedSourceFrameRate = fps;
    settings.maxKeyFrameInterval = fps * 2;
    quill::AssetWriterInput* input = writer->addVideoInput(settings);
    if (!input || !writer->startWriting()) {
        std::fprintf(stderr, "cannot start: %s\n", writer->error().value_or("no input").c_str());
        return 1;
    }

    // E.g. 10 s at 60 fps offers 600 frames.
    const long offered = std::lround(seconds * fps);
    const double cpuBefore = processCpuSeconds();
    double makingCpu = 0;
    long taken = 0;
    const auto begin = std::chrono::steady_clock::now();
    // Timestamps start at 1000 s; the session start, each pts and the session end share this base.
    const double start = 1000.0;
    writer->startSession(start);
    for (long i = 0; i < offered; ++i) {
        // Paces frames to real time from `begin`. If the loop falls behind, sleep_until returns at
        // once and late frames follow back to back.
        std::this_thread::sleep_until(begin + std::chrono::duration<double>(double(i) / fps));
        double before = threadCpuSeconds();
        // The frame is made even when it will be dropped, so every offered frame adds its making
        // cost.
        auto frame = frameOf(page, width, height, int(i) * scroll);
        makingCpu += threadCpuSeconds() - before;
        if (!input->isReadyForMoreMediaData()) continue;  // dropped, as a capture queue would
        quill::VideoFrame video;
        video.pts = start + double(i) / fps;
        video.image = std::move(frame);
        if (input->append(video)) ++taken;
    }
    input->markAsFinished();
    writer->endSession(start + seconds);
    // `finish` times only the draining of the writer after the last frame.
    const auto finishing = std::chrono::steady_clock::now();
    quill::finishWritingAndWait(*writer);
    const double finishSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - finishing).count();
    // Taking out makingCpu leaves the cost of encoding and writing.
    const double cpu = processCpuSeconds() - cpuBefore - makingCpu;
    if (writer->status() != quill::WriterStatus::completed) {
        std::fprintf(stderr, "failed: %s\n", writer->error().value_or("?").c_str());
        return 1;
    }
    // The file is inspected only after the writer has completed.
    Written written = inspect(out);
    std::printf("preset=%-9s tune=%-11s threads=%-2d params=%-24s cpu=%6.2fs  taken=%ld/%ld (%.2f%%)  written=%ld  "
                "duration=%.3fs  peakRSS=%ldMiB  finish=%.2fs  %.1fMb/s  profile=%s  making=%.2fs\n",
                options.x264.preset.c_str(), options.x264.tune.empty() ? "-" : options.x264.tune.c_str(),
                options.x264.threads, options.x264.params.empty() ? "-" : options.x264.params.c_str(), cpu, taken,
                offered, 100.0 * double(taken) / double(offered), written.packets, written.duration,
                peakRssKiB() / 1024, finishSeconds, written.megabits, written.profile.c_str(), makingCpu);
    return 0;
}
