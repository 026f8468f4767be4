// The writers alone, faster than real time: hours of small video and sound
// through the FFmpeg writer (the same muxer, fragments and index as a
// recording), printing the heap in use (mallinfo2) every simulated ten
// minutes and how long finishing took. What grows here grows with the length
// of a recording whatever is captured.
//   soak-writer [--hours H] [--video WxH] [--fps N] [--audio-only]
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ffmpeg/FFmpegWriterFactory.h"

namespace {

// Bytes handed out by malloc and still in use, in MiB.
double heapMB() {
    struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) / (1 << 20);
}

// The heap taken from the system: the main arena plus mmap'd blocks, in MiB.
double arenaMB() {
    struct mallinfo2 info = mallinfo2();
    return double(info.arena + info.hblkhd) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
    double hours = 1;
    int width = 64, height = 64, fps = 30;
    bool video = true;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        // Each value flag takes the next argument. An unknown flag, or a value flag at the end
        // with nothing after it, exits with 64.
        if (flag == "--hours" && i + 1 < argc) hours = std::stod(argv[++i]);
        else if (flag == "--video" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (flag == "--fps" && i + 1 < argc) fps = std::stoi(argv[++i]);
        else if (flag == "--audio-only") video = false;
        else {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            return 64;
        }
    }
    const double start = 1000.0;
    double now = start;  // the writer's clock: the time of the newest sample
    quill::FFmpegWriterOptions options;
    // The writer reads `now` by reference, so its clock follows simulated media time rather than
    // the wall clock.
    options.clock = [&now] { return now; };
    auto factory = quill::makeFFmpegWriterFactory(options);
    std::string path = (std::filesystem::temp_directory_path() / "quill-soak-writer.mp4").string();
    auto writer = factory->makeWriter(path, quill::FileType::mpeg4);
    quill::AssetWriterInput* videoInput = nullptr;
    if (video) {
        quill::VideoSettings settings;
        settings.width = width;
        settings.height = height;
        settings.averageBitRate = 200000;
        settings.expectedSourceFrameRate = fps;
        settings.maxKeyFrameInterval = fps * 2;
        videoInput = writer->addVideoInput(settings);
    }
    quill::AudioSettings sound;
    sound.sampleRate = 48000;
    sound.channels = 2;
    sound.encoderBitRate = 128000;
    quill::AssetWriterInput* audioInput = writer->addAudioInput(sound);
    // A missing input or a failed start exits with 1. The writer's error is printed, or "no input"
    // when it has none.
    if ((video && !videoInput) || !audioInput || !writer->startWriting()) {
        std::fprintf(stderr, "cannot start: %s\n", writer->error().value_or("no input").c_str());
        return 1;
    }
    writer->startSession(start);

    const int chunkFrames = 480;  // 10 ms of sound
    const double total = hours * 3600;
    const double report = 600;
    // The first report falls at t = 0, before any media is written.
    double nextReport = 0, nextFrame = 0;
    long frames = 0;
    std::printf("%s%dx%d@%d + AAC 48 kHz stereo, %.1f h of media:\n", video ? "" : "(audio only) ", width, height,
                fps, hours);
    // t is derived from the chunk count, not summed, so it does not drift: chunk 100 is 100 × 480
    // / 48000 = 1.0 s.
    for (long chunk = 0;; ++chunk) {
        const double t = double(chunk) * chunkFrames / sound.sampleRate;
        // Checked before the break, so for one hour the reports land at 0, 10, …, 60 min, the last
        // one at t == total.
        if (t >= nextReport) {
            std::printf("  %6.0f min: heap in use %7.2f MB, from the system %7.2f MB\n", t / 60, heapMB(), arenaMB());
            std::fflush(stdout);
            nextReport += report;
        }
        if (t >= total) break;
        now = start + t;
        quill::AudioSample sample;
        sample.pts = start + t;
        sample.sampleRate = int(sound.sampleRate);
        sample.channels = sound.channels;
        // Interleaved stereo: frame i fills indices 2i and 2i+1 with the same value.
        sample.data.assign(size_t(chunkFrames) * 2, 0.0f);
        // The phase comes from the absolute sample index, so the 440 Hz tone runs on unbroken
        // across chunks.
        for (int i = 0; i < chunkFrames; ++i)
            sample.data[size_t(i) * 2] = sample.data[size_t(i) * 2 + 1] =
                float(0.3 * std::sin(2 * M_PI * 440 * (double(chunk) * chunkFrames + i) / sound.sampleRate));
        while (!audioInput->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Reached only once the input reports ready; readiness is polled every 200 µs.
        audioInput->append(sample);
        // Writes every frame due by t, catching up if several are due. At 30 fps and 10 ms chunks,
        // a frame goes out about every third or fourth chunk.
        while (videoInput && t >= nextFrame) {
            // A picture that changes every frame, so that every packet carries data.
            auto image = std::make_shared<quill::NV12Image>(width, height);
            // A luma ramp in 16..215 that moves by 3 each frame, so no two frames are alike.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) image->y()[y * width + x] = uint8_t((x + y + frames * 3) % 200 + 16);
            // The chroma plane is half the height; 128 leaves the picture gray.
            std::fill(image->uv(), image->uv() + width * (height / 2), uint8_t(128));
            quill::VideoFrame frame;
            frame.pts = start + nextFrame;
            frame.image = std::move(image);
            while (!videoInput->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            videoInput->append(frame);
            ++frames;
            nextFrame += 1.0 / fps;
        }
    }
    // Inputs are marked finished and the session ended at start + total before the finish is
    // timed.
    if (videoInput) videoInput->markAsFinished();
    audioInput->markAsFinished();
    writer->endSession(start + total);
    const auto finishing = std::chrono::steady_clock::now();
    quill::finishWritingAndWait(*writer);
    const double finishMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - finishing).count();
    // The file size is read here, before the file is removed below.
    std::printf("finished in %.0f ms (%s), file %.1f MB; heap in use %.2f MB\n", finishMs,
                writer->status() == quill::WriterStatus::completed ? "completed" : "FAILED",
                double(std::filesystem::file_size(path)) / (1 << 20), heapMB());
    // The writer is released before the file is removed.
    writer.reset();
    std::filesystem::remove(path);
    return 0;
}
