// What a host hears while sound is captured, with the real binary on a
// private desktop: status and level lines of a recording, and the `levels`
// command, against a tone of a known level (-6 dBFS) and silence.
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/DesktopTest.h"
#include "support/JsonLine.h"
#include "support/TestDesktop.h"

namespace quill::test {
namespace {

using nlohmann::json;

constexpr double kToneDbfs = -6.0;  // a sine of amplitude 0.5 (sox "vol 0.5")
constexpr double kTolerance = 1.0;
constexpr double kSilenceAtMost = -60.0;

class LiveStatusTest : public DesktopTest {
protected:
    LiveStatusTest() : DesktopTest(DesktopOptions{}, {"sox", "pw-play"}) {}

    // A -6 dBFS sine of `seconds` played into `sink` (testsink: the computer's
    // sound; micfeed: what the test microphone hears).
    pid_t playTone(TestDesktop& desktop, const std::string& sink, double seconds) {
        const std::string file = desktop.tempPath("tone-" + sink + ".wav");
        desktop.run({"sox", "-n", "-r", "48000", "-c", "2", file, "synth", std::to_string(seconds), "sine", "440",
                     "vol", "0.5"});
        return desktop.spawn({"pw-play", "--target", sink, file});
    }
};

// Reads lines until one passes `wanted`; every line read lands in `seen`.
std::optional<json> readUntil(QuillProcess& quill, std::vector<json>& seen,
                              const std::function<bool(const json&)>& wanted, double seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        std::string line = quill.readLine(std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count());
        if (line.empty()) return std::nullopt;
        seen.push_back(parse(line));
        if (wanted(seen.back())) return seen.back();
    }
    return std::nullopt;
}

bool near(const json& level, double dbfs) {
    return level.is_number() && std::fabs(level.get<double>() - dbfs) <= kTolerance;
}

bool silent(const json& level) { return level.is_number() && level.get<double>() <= kSilenceAtMost; }

// A recording with "status" and "levels": the microphone hears the tone while
// the computer is silent, then both play it; status lines once a second count
// the recorded time and the bytes written, and neither kind comes after "stopped".
TEST_F(LiveStatusTest, StatusAndLevelLinesOfARecordingReadTheToneAndTheSilence) {
    TestDesktop desktop;
    json sources = parse(desktop.run({quillBinary(), "list-sources"}).out);
    json config = {{"outputDir", desktop.tempPath("rec")},
                   {"source", {{"kind", "display"}, {"displayId", sources["displays"][0]["id"]}}},
                   {"systemAudio", true},
                   {"micId", "testmic"},
                   {"status", true},
                   {"levels", true}};
    QuillProcess quill(&desktop, {"record", config.dump()});
    ASSERT_FALSE(quill.waitFor("started", 40).empty());
    std::vector<json> seen;
    playTone(desktop, "micfeed", 30);
    auto micOnly = readUntil(quill, seen, [](const json& line) {
        return line.value("type", "") == "levels" && near(line["mic"], kToneDbfs) && silent(line["systemAudio"]);
    });
    ASSERT_TRUE(micOnly) << (seen.empty() ? json() : seen.back());
    playTone(desktop, "testsink", 30);
    auto both = readUntil(quill, seen, [](const json& line) {
        return line.value("type", "") == "status" && near(line["levels"]["mic"], kToneDbfs) &&
               near(line["levels"]["systemAudio"], kToneDbfs);
    });
    ASSERT_TRUE(both) << (seen.empty() ? json() : seen.back());
    // One more status line, to see the figures move on.
    ASSERT_TRUE(readUntil(quill, seen, [](const json& line) { return line.value("type", "") == "status"; }));
    quill.write("stop\n");
    ProcessResult result = quill.finish(60);
    ASSERT_EQ(result.status, 0) << result.out << result.err;

    std::vector<json> status;
    size_t levels = 0;
    for (const auto& line : seen) {
        if (line.value("type", "") == "status") status.push_back(line);
        levels += line.value("type", "") == "levels";
    }
    ASSERT_GE(status.size(), 2u);
    EXPECT_GE(levels, 8 * status.size()) << "ten level lines a second";
    for (size_t i = 0; i < status.size(); ++i) {
        const json& line = status[i];
        EXPECT_EQ(line["levels"].size(), 2u) << line;
        EXPECT_TRUE(line["droppedFrames"].is_number_integer()) << line;
        EXPECT_GE(line["droppedFrames"].get<int64_t>(), 0);
        if (i == 0) continue;
        const double step = line["seconds"].get<double>() - status[i - 1]["seconds"].get<double>();
        EXPECT_NEAR(step, 1.0, 0.25) << "a line a second of recorded time";
        EXPECT_GE(line["bytes"].get<int64_t>(), status[i - 1]["bytes"].get<int64_t>());
    }
    EXPECT_GT(status.back()["bytes"].get<int64_t>(), 0);
    auto last = parse(quill.lines().back());
    EXPECT_EQ(last.value("type", ""), "stopped") << "nothing after stopped";
}

// `levels` without a recording: the test microphone's tone, "stopped" on
// "stop" with exit 0 and no file written; a microphone that is not there is
// one error line and exit 1.
TEST_F(LiveStatusTest, TheLevelsCommandReadsTheMicrophoneAndRefusesAMissingOne) {
    TestDesktop desktop;
    ProcessResult missing = desktop.run({quillBinary(), "levels", R"({"micId":"nosuchmic"})"}, "", 30);
    EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
    EXPECT_EQ(missing.out, R"({"message":"Capture source not found: microphone nosuchmic","type":"error"})" "\n");

    playTone(desktop, "micfeed", 30);
    QuillProcess quill(&desktop, {"levels", R"({"micId":"testmic","systemAudio":true})"});
    std::vector<json> seen;
    auto tone = readUntil(quill, seen, [](const json& line) {
        return line.value("type", "") == "levels" && near(line["mic"], kToneDbfs) && silent(line["systemAudio"]);
    });
    ASSERT_TRUE(tone) << (seen.empty() ? json() : seen.back());
    quill.write("stop\n");
    ProcessResult result = quill.finish(30);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(quill.lines().back(), R"({"type":"stopped"})");
}

}  // namespace
}  // namespace quill::test
