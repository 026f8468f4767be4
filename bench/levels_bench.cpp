// CPU cost of the level meter, without a sound server: two tracks of 48 kHz
// stereo float sound in 256-frame chunks (what the capture delivers) fed to
// their peak holds as fast as possible, and the status thread writing level
// lines ten times a second and a status line every second. Prints the CPU
// one second of sound and one second of lines take, as a share of one core.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "base/Reporter.h"
#include "base/SoundLevel.h"
#include "session/LiveStatus.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Writes each line as the real channel would (one write per line), to /dev/null.
class NullReporter : public quill::Reporter {
public:
    void event(std::string_view type, nlohmann::json fields) override {
        fields["type"] = type;
        const std::string line = fields.dump() + "\n";
        std::fwrite(line.data(), 1, line.size(), sink_);
        std::fflush(sink_);
    }
    ~NullReporter() override { std::fclose(sink_); }

private:
    FILE* sink_ = std::fopen("/dev/null", "w");
};

}  // namespace

int main() {
    constexpr int kRate = 48000, kChannels = 2, kFrames = 256;
    constexpr int kSeconds = 600;  // of sound, fed as fast as the core goes
    std::vector<float> chunk(size_t(kFrames) * kChannels);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = float(0.5 * std::sin(double(i) * 0.0575));
    auto system = std::make_shared<quill::PeakHold>(), mic = std::make_shared<quill::PeakHold>();

    const double before = cpuSeconds();
    const int chunks = kSeconds * kRate / kFrames;
    for (int i = 0; i < chunks; ++i) {
        system->add(chunk.data(), chunk.size());
        mic->add(chunk.data(), chunk.size());
    }
    const double capturePerSecond = (cpuSeconds() - before) / kSeconds;

    NullReporter reporter;
    quill::LiveStatus::Sources sources;
    sources.systemAudio = system;
    sources.mic = mic;
    sources.recordedSeconds = [] { return 1.0; };
    sources.framesLost = [] { return int64_t(0); };
    sources.bytesWritten = [] { return int64_t(1) << 20; };
    constexpr double kLinesSeconds = 10;
    const double linesBefore = cpuSeconds();
    {
        quill::LiveStatus live(sources, {.levels = true, .status = true}, reporter);
        live.start();
        std::this_thread::sleep_for(std::chrono::duration<double>(kLinesSeconds));
        live.stop();
    }
    const double linesPerSecond = (cpuSeconds() - linesBefore) / kLinesSeconds;
    std::printf("peaks of two 48 kHz stereo tracks: %.4f %% of one core (%.1f us per second of sound)\n",
                100 * capturePerSecond, 1e6 * capturePerSecond);
    std::printf("level lines (10/s) and status lines (1/s): %.4f %% of one core\n", 100 * linesPerSecond);
    std::printf("level meter in all: %.4f %% of one core (goal < 0.5 %%)\n",
                100 * (capturePerSecond + linesPerSecond));
}
