// A server of the desktop dies mid-recording (killed by its process id): the
// tracks that do not need it go on or finish normally, every file that was
// begun stays playable, and the host hears what stopped.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/JsonLine.h"
#include "support/DesktopTest.h"

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The file's duration by ffprobe, or -1 when ffprobe cannot read it.
double duration(const TestDesktop& desktop, const fs::path& file) {
    auto result = desktop.run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                               file.string()});
    if (result.status != 0 || result.out.empty()) return -1;
    return std::atof(result.out.c_str());
}

// Decodes the whole file; the decoder's complaints, empty when it plays.
std::string decodeErrors(const TestDesktop& desktop, const fs::path& file) {
    auto result = desktop.run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    if (result.status != 0 && result.err.empty()) return "ffmpeg exited with " + std::to_string(result.status);
    return result.err;
}

struct LostServer {
    const char* daemon;                        // the desktop daemon that is killed
    bool screenGoesOn;                         // the screen keeps recording until "stop"
    std::vector<std::string> warnings;         // each appears in its own warning line
    std::string error;                         // in the error line; empty: the recording ends with "stopped"
};

class LostServerTest : public DesktopTest, public ::testing::WithParamInterface<LostServer> {
protected:
    LostServerTest() : DesktopTest(DesktopOptions{}, {"ffprobe", "ffmpeg", "pw-play", "sox"}) {}
};

constexpr double kBeforeKill = 2.0;  // seconds recorded before the kill
constexpr double kAfterKill = 2.0;   // and after it, until "stop"

TEST_P(LostServerTest, TracksThatDoNotNeedItFinishAndTheHostHearsWhatStopped) {
    const LostServer& lost = GetParam();
    TestDesktop desktop;
    fs::path out = desktop.tempPath("rec");
    std::string sinkTone = desktop.tempPath("sink.wav"), micTone = desktop.tempPath("mic.wav");
    desktop.run({"sox", "-n", "-r", "48000", "-c", "2", sinkTone, "synth", "10", "sine", "440", "vol", "0.5"});
    desktop.run({"sox", "-n", "-r", "48000", "-c", "2", micTone, "synth", "10", "sine", "880", "vol", "0.5"});
    json sources = parse(desktop.run({quillBinary(), "list-sources"}).out);
    json config = {{"outputDir", out.string()},
                   {"source", {{"kind", "display"}, {"displayId", sources["displays"][0]["id"]}}},
                   {"systemAudio", true},
                   {"micId", "testmic"},
                   {"cameraId", "testcam"},
                   {"fps", 30}};

    QuillProcess quill(&desktop, {"record", config.dump()});
    ASSERT_FALSE(quill.waitFor("started", 40).empty()) << quill.finish(5).err;
    desktop.spawn({"pw-play", "--target", "testsink", sinkTone});
    desktop.spawn({"pw-play", "--target", "micfeed", micTone});
    std::this_thread::sleep_for(std::chrono::duration<double>(kBeforeKill));
    ASSERT_EQ(::kill(desktop.daemonPid(lost.daemon), SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(kAfterKill));
    quill.write("stop\n");
    ProcessResult result = quill.finish(60);

    std::vector<std::string> warnings;
    json last;
    for (const auto& line : quill.lines()) {
        json j = parse(line);
        if (j.value("type", "") == "warning") warnings.push_back(j.value("message", ""));
        last = j;
    }
    std::string shown = result.err;
    for (const auto& line : quill.lines()) shown += "\n" + line;
    for (const auto& expected : lost.warnings) {
        auto count = std::count_if(warnings.begin(), warnings.end(),
                                   [&](const std::string& w) { return w.find(expected) != std::string::npos; });
        EXPECT_EQ(count, 1) << "warning \"" << expected << "\"\n" << shown;
    }
    if (lost.error.empty()) {
        EXPECT_EQ(result.status, 0) << shown;
        EXPECT_EQ(last.value("type", ""), "stopped") << shown;
    } else {
        EXPECT_EQ(result.status, 1) << shown;
        EXPECT_EQ(last.value("type", ""), "error") << shown;
        EXPECT_NE(last.value("message", "").find(lost.error), std::string::npos) << shown;
        // Xlib's own handler did not end the process.
        EXPECT_EQ(result.err.find("X connection to"), std::string::npos) << shown;
    }

    // Every file that was begun plays to its end; the manifest places them.
    ASSERT_TRUE(fs::exists(out / "manifest.json")) << shown;
    for (const char* file : {"screen.mp4", "system.m4a", "mic.m4a", "webcam.mp4"}) {
        EXPECT_GT(duration(desktop, out / file), 0.5) << file << "\n" << shown;
        EXPECT_EQ(decodeErrors(desktop, out / file), "") << file;
    }
    double screen = duration(desktop, out / "screen.mp4");
    if (lost.screenGoesOn) EXPECT_GT(screen, kBeforeKill + kAfterKill - 0.5) << shown;
    else EXPECT_NEAR(screen, kBeforeKill, 0.7) << "the screen plays up to the loss\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(
    EachServer, LostServerTest,
    ::testing::Values(
        LostServer{"xvfb", false, {"Capture stopped: "}, "lost the connection to the X server"},
        LostServer{"pipewire-pulse", true, {"Recording without system audio: ", "microphone error"}, ""},
        LostServer{"pipewire", true,
                   {"Recording without system audio: ", "microphone error", "camera error"}, ""}),
    [](const ::testing::TestParamInfo<LostServer>& test) {
        std::string name = test.param.daemon;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
}  // namespace quill::test
