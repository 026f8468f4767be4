// Recordings that end other than by the line "stop", with the real binary on
// a private desktop: stop signals, a killed process, a disk that fills up, a
// file-size limit, a directory that is already recorded into, and input that
// is refused. What counts is what the files hold afterwards.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "support/JsonLine.h"
#include "support/DesktopTest.h"
#include "support/TestDesktop.h"

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<json> parsedLines(const QuillProcess& quill) {
    std::vector<json> lines;
    for (const auto& line : quill.lines()) lines.push_back(parse(line));
    return lines;
}

std::vector<std::string> warnings(const std::vector<json>& lines) {
    std::vector<std::string> found;
    for (const auto& line : lines)
        if (line.value("type", "") == "warning") found.push_back(line.value("message", ""));
    return found;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What a reader makes of a media file: whether ffprobe opens it, where its
// last packet ends, and whether ffmpeg decodes all of it.
struct Playable {
    bool opens = false;
    double end = 0;        // seconds: the end of the last packet of its stream
    bool decodes = false;  // ffmpeg read and decoded every packet, exit status 0
    std::string complaints;
};

// Where the last packet of a media file ends, in seconds (0 when ffprobe
// finds none); `opens` says whether ffprobe read it at all.
double packetsEnd(const TestDesktop& desktop, const fs::path& file, bool* opens = nullptr) {
    auto packets = desktop.run({"ffprobe", "-v", "error", "-show_entries", "packet=pts_time,duration_time", "-of",
                                "csv=p=0", file.string()});
    if (opens) *opens = packets.status == 0 && !packets.out.empty();
    double end = 0;
    std::istringstream rows(packets.out);
    std::string row;
    while (std::getline(rows, row)) {
        auto comma = row.find(',');
        if (comma == std::string::npos) continue;
        double start = std::atof(row.c_str()), length = std::atof(row.c_str() + comma + 1);
        end = std::max(end, start + length);
    }
    return end;
}

Playable play(const TestDesktop& desktop, const fs::path& file) {
    Playable p;
    p.end = packetsEnd(desktop, file, &p.opens);
    // Frames keep their own times and time base, so what ffmpeg says is about
    // decoding, not about fitting irregular frame times to a fixed rate.
    auto decoded = desktop.run({"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-fps_mode", "passthrough",
                                "-enc_time_base", "-1", "-f", "null", "-"});
    p.decodes = decoded.status == 0;
    p.complaints = decoded.err;
    return p;
}

// What a killed recording must leave: every file opens and decodes, and
// holds all but the last two seconds of the `elapsed` seconds since
// "started" (every track began by then).
void expectAllButTheLastTwoSeconds(const TestDesktop& desktop, const std::vector<fs::path>& files, double elapsed) {
    for (const auto& file : files) {
        Playable p = play(desktop, file);
        EXPECT_TRUE(p.opens) << file;
        EXPECT_TRUE(p.decodes) << file << ": " << p.complaints;
        EXPECT_GE(p.end, elapsed - 2.0) << file;
    }
}

uint32_t firstDisplay(const TestDesktop& desktop) {
    json sources = parse(desktop.run({quillBinary(), "list-sources"}).out);
    return sources["displays"][0]["id"].get<uint32_t>();
}

// The media files that a recording into `directory` made.
std::vector<fs::path> mediaFiles(const fs::path& directory) {
    std::vector<fs::path> files;
    for (const char* name : {"screen.mp4", "system.m4a", "mic.m4a", "webcam.mp4"})
        if (fs::exists(directory / name)) files.push_back(directory / name);
    return files;
}

// Waits until the recording into `directory` has `count` media files that
// each hold at least `seconds` (the tracks start at their own pace, the
// camera last on a busy machine); false when the guard time ran out first.
bool waitUntilEveryTrackHolds(const TestDesktop& desktop, const fs::path& directory, size_t count, double seconds) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < guard) {
        auto files = mediaFiles(directory);
        bool all = files.size() == count;
        for (const auto& file : files) all = all && packetsEnd(desktop, file) >= seconds;
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

class SurvivalTest : public ::testing::Test {
protected:
    bool ready(const std::vector<std::string>& moreTools = {}) {
        if (!requireTools(desktopTools())) return false;
        std::vector<std::string> tools = {"ffprobe", "ffmpeg", "xdotool", "pw-play", "sox"};
        tools.insert(tools.end(), moreTools.begin(), moreTools.end());
        if (!requireTools(tools)) return false;
        desktop = std::make_unique<TestDesktop>();
        display = firstDisplay(*desktop);
        return true;
    }

    json config(const fs::path& out, bool devices) const {
        json c = {{"outputDir", out.string()},
                  {"source", {{"kind", "display"}, {"displayId", display}}},
                  {"systemAudio", true},
                  {"fps", 30}};
        if (devices) {
            c["micId"] = "testmic";
            c["cameraId"] = "testcam";
        }
        return c;
    }

    // Sound in the sink and the microphone, and a window that keeps moving,
    // so that every track has something new all the time.
    void keepEverythingBusy(double seconds) {
        std::string toneFile = desktop->tempPath("tone.wav");
        desktop->run({"sox", "-n", "-r", "48000", "-c", "2", toneFile, "synth", std::to_string(seconds), "sine", "440",
                      "vol", "0.5"});
        desktop->spawn({"pw-play", "--target", "testsink", toneFile});
        desktop->spawn({"pw-play", "--target", "micfeed", toneFile});
        TestWindow window = desktop->openWindow({"--title", "mover", "--size", "400x300", "--color", "3080c0"});
        std::string id = std::to_string(window.id);
        desktop->spawn({"sh", "-c",
                        "while :; do xdotool windowmove " + id + " 100 100; sleep 0.04; xdotool windowmove " + id +
                            " 700 500; sleep 0.04; done"});
    }

    std::unique_ptr<TestDesktop> desktop;
    uint32_t display = 0;
};

// The three stop signals of a desktop (a host that quits, Ctrl-C, a logout)
// end the recording the way "stop" does: "stopped", a manifest, exit 0, and
// every file finished. A second signal while stopping changes nothing.
TEST_F(SurvivalTest, StopSignalsEndTheRecordingLikeTheStopLine) {
    if (!ready()) GTEST_SKIP() << "tools missing";
    keepEverythingBusy(30);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        fs::path out = desktop->tempPath(std::string("rec-") + sigabbrev_np(signal));
        json c = config(out, false);
        c["micId"] = "testmic";
        QuillProcess quill(desktop.get(), {"record", c.dump()});
        ASSERT_FALSE(quill.waitFor("started", 40).empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(quill.pid(), signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::kill(quill.pid(), signal);
        ProcessResult result = quill.finish(60);
        auto lines = parsedLines(quill);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().value("type", ""), "stopped") << result.out;
        EXPECT_TRUE(contains(result.err, std::string("received SIG") + sigabbrev_np(signal))) << result.err;
        ASSERT_TRUE(fs::exists(out / "manifest.json"));
        std::ifstream manifestFile(out / "manifest.json");
        json manifest = json::parse(manifestFile);
        for (const char* track : {"screen", "systemAudio", "mic"}) EXPECT_TRUE(manifest["tracks"].contains(track)) << track;
        for (const auto& file : mediaFiles(out)) {
            Playable p = play(*desktop, file);
            EXPECT_TRUE(p.opens) << file;
            EXPECT_TRUE(p.decodes && p.complaints.empty()) << file << ": " << p.complaints;
            EXPECT_GT(p.end, 1.0) << file;
        }
        EXPECT_FALSE(fs::exists(out / ".quill-capture.lock"));
    }
}

// A signal while the recording starts (here while it waits for the camera)
// ends the start like an early "stop": the recording starts, then stops at once.
TEST_F(SurvivalTest, AStopSignalWhileStartingStopsRightAfterTheStart) {
    if (!ready()) GTEST_SKIP() << "tools missing";
    fs::path out = desktop->tempPath("rec");
    QuillProcess quill(desktop.get(), {"record", config(out, true).dump()});
    ASSERT_FALSE(quill.waitFor("progress", 40).empty());
    ::kill(quill.pid(), SIGTERM);
    ProcessResult result = quill.finish(60);
    auto lines = parsedLines(quill);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].value("type", ""), "started") << result.out;
    EXPECT_EQ(lines.back().value("type", ""), "stopped") << result.out;
    EXPECT_TRUE(fs::exists(out / "manifest.json"));
}

// SIGKILL is what a crash or a power cut looks like to the files: each must
// still open and decode, and lack at most its last two seconds.
TEST_F(SurvivalTest, AKilledRecordingLeavesEveryFilePlayableButItsLastTwoSeconds) {
    if (!ready()) GTEST_SKIP() << "tools missing";
    keepEverythingBusy(30);
    fs::path out = desktop->tempPath("rec");
    QuillProcess quill(desktop.get(), {"record", config(out, true).dump()});
    ASSERT_FALSE(quill.waitFor("started", 40).empty());
    auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ::kill(quill.pid(), SIGKILL);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ProcessResult result = quill.finish(30);
    EXPECT_EQ(result.status, 128 + SIGKILL);
    auto files = mediaFiles(out);
    ASSERT_EQ(files.size(), 4u) << result.err;
    expectAllButTheLastTwoSeconds(*desktop, files, elapsed);
}

// A screen where nothing moves gives the recorder one picture and then none:
// killed after a few still seconds, its file still reaches to within two
// seconds of the end, like the sound beside it.
TEST_F(SurvivalTest, AKilledRecordingOfAStillScreenLeavesAllButItsLastTwoSeconds) {
    if (!ready()) GTEST_SKIP() << "tools missing";
    fs::path out = desktop->tempPath("rec");
    QuillProcess quill(desktop.get(), {"record", config(out, false).dump()});
    ASSERT_FALSE(quill.waitFor("started", 40).empty());
    auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ::kill(quill.pid(), SIGKILL);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ProcessResult result = quill.finish(30);
    EXPECT_EQ(result.status, 128 + SIGKILL);
    auto files = mediaFiles(out);
    ASSERT_EQ(files.size(), 2u) << result.err;
    expectAllButTheLastTwoSeconds(*desktop, files, elapsed);
}

// Unmounts a file system mounted for a test, whatever happens in it.
class Mount {
public:
    Mount(const TestDesktop& desktop, const fs::path& at, const std::string& size) : desktop_(desktop), at_(at) {
        fs::create_directories(at);
        auto result = desktop.run({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", at.string()});
        mounted_ = result.status == 0;
        error_ = result.err;
    }
    ~Mount() {
        if (mounted_) desktop_.run({"umount", "-l", at_.string()});
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    const TestDesktop& desktop_;
    fs::path at_;
    bool mounted_ = false;
    std::string error_;
};

// What a recording that hit a write failure must show: the recording stopped
// by itself with a "Capture stopped" warning naming the cause, ended with an
// error line naming it too (exit 1, not a signal), claimed no silent device,
// and left every file playable up to the failure.
void expectStoppedByTheFailure(const TestDesktop& desktop, QuillProcess& quill, const fs::path& out,
                               const std::string& cause) {
    ProcessResult result = quill.finish(60);
    auto lines = parsedLines(quill);
    ASSERT_FALSE(result.timedOut) << "the recording did not stop by itself\n" << result.err;
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("type", ""), "error") << result.out;
    EXPECT_TRUE(contains(lines.back().value("message", ""), cause)) << result.out;
    auto said = warnings(lines);
    int stopped = 0;
    for (const auto& warning : said) {
        if (warning.starts_with("Capture stopped: ") && contains(warning, cause)) ++stopped;
        EXPECT_FALSE(contains(warning, "sent no")) << warning;
    }
    EXPECT_EQ(stopped, 1) << result.out;
    auto files = mediaFiles(out);
    EXPECT_FALSE(files.empty());
    for (const auto& file : files) {
        Playable p = play(desktop, file);
        EXPECT_TRUE(p.opens) << file;
        EXPECT_TRUE(p.decodes) << file << ": " << p.complaints;
        EXPECT_GT(p.end, 1.0) << file;
    }
}

// A disk that fills up while recording: the first write that fails stops the
// recording; what came before it stays playable.
TEST_F(SurvivalTest, AFullDiskStopsTheRecordingWithItsCause) {
    if (::geteuid() != 0) {
        if (std::getenv("CI")) FAIL() << "mounting a small file system needs root";
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    if (!ready({"mount", "umount", "dd"})) GTEST_SKIP() << "tools missing";
    keepEverythingBusy(60);
    fs::path disk = desktop->tempPath("disk");
    Mount mount(*desktop, disk, "48m");
    ASSERT_TRUE(mount.mounted()) << mount.error();
    fs::path out = disk / "rec";
    QuillProcess quill(desktop.get(), {"record", config(out, true).dump()});
    ASSERT_FALSE(quill.waitFor("started", 40).empty());
    // Every track has something to keep before the disk fills.
    ASSERT_TRUE(waitUntilEveryTrackHolds(*desktop, out, 4, 1.5)) << quill.finish(5).err;
    // Everything that is left goes to another file.
    desktop->run({"dd", "if=/dev/zero", "of=" + (disk / "filler").string(), "bs=1M"});
    expectStoppedByTheFailure(*desktop, quill, out, "No space left on device");
}

// A small disk: the start says how little is free, the recording warns once
// that less than five minutes are left, and once the disk is full it ends
// with the cause; every file plays. (How much of the disk a recording fills
// is measured by bench/reserve.sh.)
TEST_F(SurvivalTest, ASmallDiskIsSaidAtTheStartAndWarnedOfOnce) {
    if (::geteuid() != 0) {
        if (std::getenv("CI")) FAIL() << "mounting a small file system needs root";
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    if (!ready({"mount", "umount", "dd"})) GTEST_SKIP() << "tools missing";
    keepEverythingBusy(60);
    fs::path disk = desktop->tempPath("disk");
    Mount mount(*desktop, disk, "12m");
    ASSERT_TRUE(mount.mounted()) << mount.error();
    fs::path out = disk / "rec";
    json c = config(out, false);
    c["micId"] = "testmic";
    QuillProcess quill(desktop.get(), {"record", c.dump()});
    std::string first = quill.waitFor("warning", 40);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(contains(parse(first).value("message", ""), " MB of disk space is free for this recording")) << first;
    ASSERT_FALSE(quill.waitFor("started", 40).empty());
    // Other warnings (a sound gap on a busy machine) may come between.
    const std::string lowDiskWarning = "Less than 5 minutes of disk space left for this recording.";
    bool warned = false;
    for (int i = 0; i < 10 && !warned; ++i) {
        const std::string line = quill.waitFor("warning", 40);
        if (line.empty()) break;
        warned = parse(line).value("message", "") == lowDiskWarning;
    }
    EXPECT_TRUE(warned);
    ASSERT_TRUE(waitUntilEveryTrackHolds(*desktop, out, 3, 1.5)) << quill.finish(5).err;
    desktop->run({"dd", "if=/dev/zero", "of=" + (disk / "filler").string(), "bs=1M"});
    expectStoppedByTheFailure(*desktop, quill, out, "No space left on device");
    auto said = warnings(parsedLines(quill));
    EXPECT_EQ(std::count(said.begin(), said.end(), lowDiskWarning), 1);
}

// A file-size limit (ulimit -f): the write that crosses it fails with EFBIG
// instead of the process dying by SIGXFSZ, during start (the sound client's
// shared memory) as much as while recording. The camera file reaches the
// limit first here.
TEST_F(SurvivalTest, AFileSizeLimitStopsTheRecordingWithItsCause) {
    if (!ready({"prlimit"})) GTEST_SKIP() << "tools missing";
    keepEverythingBusy(60);
    fs::path out = desktop->tempPath("rec");
    QuillProcess quill(desktop.get(), {"record", config(out, true).dump()}, {"prlimit", "--fsize=2000000", "--"});
    ASSERT_FALSE(quill.waitFor("started", 40).empty()) << quill.finish(5).err;
    expectStoppedByTheFailure(*desktop, quill, out, "File too large");
}

// A second recording into a directory that a running recording uses fails at
// once with an error that says so; the first goes on and ends normally, and
// takes its lock file with it.
TEST_F(SurvivalTest, ASecondRecordingIntoABusyDirectoryFailsAtOnce) {
    if (!ready()) GTEST_SKIP() << "tools missing";
    fs::path out = desktop->tempPath("rec");
    json c = config(out, false);
    c["systemAudio"] = false;
    QuillProcess first(desktop.get(), {"record", c.dump()});
    ASSERT_FALSE(first.waitFor("started", 40).empty());

    ProcessResult second = desktop->run({quillBinary(), "record", c.dump()}, "", 30);
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    json line = parse(second.out);
    EXPECT_EQ(line.value("type", ""), "error") << second.out;
    EXPECT_TRUE(contains(line.value("message", ""), "is in use by another recording (process " +
                                                        std::to_string(first.pid()) + ")"))
        << second.out;

    first.write("stop\n");
    ProcessResult result = first.finish(60);
    auto lines = parsedLines(first);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(lines.back().value("type", ""), "stopped");
    Playable screen = play(*desktop, out / "screen.mp4");
    EXPECT_TRUE(screen.opens && screen.decodes) << screen.complaints;
    EXPECT_FALSE(fs::exists(out / ".quill-capture.lock"));
    EXPECT_FALSE(fs::exists(out / ".quill-capture.reserve"));
}

// Input that is refused leaves nothing of the run behind: a directory that the
// run made goes again (with the parents it made), one that was there stays as
// it was; a NUL in the path and a dangling symbolic link are refused with
// what is wrong.
TEST_F(SurvivalTest, RefusedInputLeavesNothingBehind) {
    if (!ready()) GTEST_SKIP() << "tools missing";
    const fs::path base = desktop->tempPath("inputs");
    fs::create_directories(base / "existing");
    std::ofstream(base / "existing" / "keep.txt") << "mine";
    fs::create_symlink(base / "nowhere", base / "dangling");

    struct Case {
        const char* name;
        std::string outputDir;
        json source;
        std::string message;       // part of the error line
        fs::path mustNotExist;     // empty: nothing to check
    };
    const json area = {{"kind", "area"},
                       {"displayId", display},
                       {"rect", {{"x", 50000}, {"y", 50000}, {"width", 100}, {"height", 100}}}};
    const json display_ = {{"kind", "display"}, {"displayId", display}};
    const std::vector<Case> cases = {
        {"unknown kind", (base / "made" / "a" / "b").string(), {{"kind", "Window"}}, "unknown source kind Window",
         base / "made"},
        {"window not found", (base / "made").string(), {{"kind", "window"}, {"windowId", 12345}},
         "Capture source not found: window 12345", base / "made"},
        {"area outside the display", (base / "made").string(), area, "area outside display", base / "made"},
        {"refused source in a directory that was there", (base / "existing").string(), {{"kind", "Window"}},
         "unknown source kind Window", base / "existing" / ".quill-capture.lock"},
        {"NUL inside the path", (base / "cut").string() + std::string(1, '\0') + "rest", display_,
         "the path contains a NUL character", base / "cut"},
        {"dangling symbolic link", (base / "dangling").string(), display_,
         (base / "dangling").string() + " is a symbolic link to " + (base / "nowhere").string() +
             ", which does not exist",
         base / "nowhere"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        json c = {{"outputDir", each.outputDir}, {"source", each.source}, {"systemAudio", false}};
        ProcessResult result = desktop->run({quillBinary(), "record", c.dump()}, "", 60);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        std::istringstream lines(result.out);
        std::string line, last;
        while (std::getline(lines, line)) last = line;
        json error = parse(last);
        EXPECT_EQ(error.value("type", ""), "error") << result.out;
        EXPECT_TRUE(contains(error.value("message", ""), each.message)) << error.dump();
        EXPECT_FALSE(fs::exists(fs::symlink_status(each.mustNotExist))) << each.mustNotExist;
    }
    EXPECT_TRUE(fs::exists(base / "existing" / "keep.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "existing"), fs::directory_iterator{}), 1);
    EXPECT_TRUE(fs::is_symlink(base / "dangling"));
}

}  // namespace
}  // namespace quill::test
