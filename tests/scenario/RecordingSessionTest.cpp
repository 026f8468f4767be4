// Whole recordings driven through a scripted platform: the session's steps,
// paths, failures and the manifest it writes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/Output.h"
#include "base/HelperError.h"
#include "base/HostClock.h"
#include "base/StopSignal.h"
#include "platform/MainQueue.h"
#include "platform/Platform.h"
#include "session/RecordingSession.h"
#include "support/CapturedOutput.h"
#include "support/ErrorText.h"
#include "support/ScriptedCaptureDevices.h"
#include "support/ScriptedDesktop.h"
#include "support/ScriptedDisplayServer.h"
#include "support/ScriptedFileSync.h"
#include "support/ScriptedScreenCapture.h"
#include "support/ScriptedScreenStream.h"
#include "support/ScriptedWriter.h"

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint32_t kDisplay = 7;
// What the session waits for, short: the scripted platform answers at once or never.
constexpr SessionTimeouts kQuickTimeouts{.content = 0.2, .camera = 0.3, .sync = 0.05};

class RecordingSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory = fs::temp_directory_path() /
                    ("quill-session-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        files.setEverythingExists(true);
        displays.setDisplays({{kDisplay, {0, 0, 1920, 1080}, false, DisplayMode{1920, 1920}},
                              {8, {1920, 0, 1280, 1024}, true, DisplayMode{1280, 2560}}});
        content.content.displays = {{kDisplay, {0, 0, 1920, 1080}}, {8, {1920, 0, 1280, 1024}}};
        ContentApplication editor{4242, "Editor", "org.example.editor"};
        content.content.applications = {editor, {static_cast<int32_t>(::getpid()), "quill", ""}};
        content.content.windows = {{31, {100, 200, 800, 600}, std::string("Notes"), editor},
                                   {32, {300, 300, 400, 300}, std::string("Untitled"), std::nullopt}};
    }

    void TearDown() override {
        if (runner.joinable()) runner.join();
        // Closing the write end ends a reader still waiting for "stop" (when the
        // recorder stopped the session itself). The read end stays open: the
        // detached reader may still be on its way out of read().
        ::close(input[1]);
        fs::remove_all(directory);
    }

    RecordConfig config(const std::string& kind = "display") {
        RecordConfig c;
        c.outputDir = directory.string();
        c.source.kind = kind;
        c.source.displayId = kDisplay;
        c.systemAudio = false;
        return c;
    }

    // Runs a whole recording on the calling thread, on `on` when given; returns
    // the text of the error line it ends with, or nothing when it ends with "stopped".
    std::optional<std::string> runToEnd(const RecordConfig& c, Platform* on = nullptr) {
        return errorText([&] {
            RecordingSession session(c, on ? *on : platform, stop, Output::reporter(), kQuickTimeouts);
            stop.listenOnStdin();
            session.run();
        });
    }

    // Starts run() on a thread of its own, on `on` when given; the result lands in `failure`.
    void start(RecordConfig c, Platform* on = nullptr) {
        runner = std::thread([this, c, on] {
            failure = runToEnd(c, on);
            finished = true;
        });
    }

    // Waits for a standard-output line of the given type.
    std::optional<json> waitFor(const std::string& type, double seconds = 15) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& line : out.json())
                if (line.is_object() && line.value("type", "") == type) return line;
            if (finished) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (const auto& line : out.json())
            if (line.is_object() && line.value("type", "") == type) return line;
        return std::nullopt;
    }

    // Waits for the progress line of a step.
    bool waitForStep(const std::string& step, double seconds = 15) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            auto steps = progressSteps();
            if (std::find(steps.begin(), steps.end(), step) != steps.end()) return true;
            if (finished || std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void sendStop() { ASSERT_EQ(::write(input[1], "stop\n", 5), 5); }

    void finish() {
        runner.join();
    }

    void expectAFailedSyncToStopTheRecording(const std::string& file, const std::string& what, bool systemAudio,
                                             bool room);
    void expectOnlyTheLinesAskedFor(bool status, size_t lines);

    std::vector<std::string> progressSteps() {
        std::vector<std::string> steps;
        for (const auto& line : out.json())
            if (line.value("type", "") == "progress") steps.push_back(line.value("step", ""));
        return steps;
    }

    json readJson(const std::string& name) {
        std::ifstream file(directory / name);
        return json::parse(file);
    }

    fs::path directory;
    // The session's standard input: "stop" is written here.
    struct Pipe {
        int fds[2] = {-1, -1};
        Pipe() { EXPECT_EQ(::pipe(fds), 0); }
        int& operator[](int i) { return fds[i]; }
    } input;
    CapturedOutput out{CapturedOutput::Channel::output};
    CapturedOutput log{CapturedOutput::Channel::log};
    ScriptedDisplayServer displays;
    ScriptedContentProvider content;
    ScriptedScreenStreamFactory streams;
    ScriptedScreenCaptureFactory screenCapture;
    ScriptedWriterFactory writers;
    ScriptedCaptureDevices devices;
    ScriptedInputSource inputSource;
    ScriptedWindowSystem windows;
    ScriptedFileSync files;
    Platform platform{displays, content, streams, screenCapture, writers, devices, inputSource, windows, files};
    StopSignal stop{input[0]};
    std::thread runner;
    std::atomic<bool> finished{false};
    std::optional<std::string> failure;
};

TEST_F(RecordingSessionTest, StreamRecordingWritesEveryTrackAndTheManifest) {
    auto c = config();
    c.systemAudio = true;
    c.fps = 30;
    start(c);
    auto started = waitFor("started");
    ASSERT_TRUE(started) << log.text();
    EXPECT_EQ((*started)["width"], 1920);
    EXPECT_EQ((*started)["height"], 1080);

    // The first frame is idle: the file starts at the first complete one.
    double t = hostNow();
    EXPECT_TRUE(streams.pushVideo(t, FrameStatus::idle));
    EXPECT_TRUE(streams.pushAudio(t + 0.010));
    EXPECT_TRUE(streams.pushVideo(t + 0.050));
    EXPECT_TRUE(streams.pushVideo(t + 0.100));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // stop after the last frame
    sendStop();
    finish();
    ASSERT_FALSE(failure) << *failure;

    EXPECT_EQ(progressSteps(), (std::vector<std::string>{"permission", "content", "writers", "monitor", "capture"}));
    auto stopped = waitFor("stopped");
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["manifest"], (directory / "manifest.json").string());
    EXPECT_EQ(out.lines().back(), stopped->dump());

    auto streamLog = streams.log();
    ASSERT_TRUE(streamLog);
    EXPECT_EQ(streamLog->filter.kind, ContentFilter::Kind::display);
    EXPECT_EQ(streamLog->filter.displayID, kDisplay);
    // Only our own application is in the content's list of excluded ones.
    EXPECT_EQ(streamLog->filter.excludedProcessIDs, std::vector<int32_t>{::getpid()});
    EXPECT_EQ(streamLog->configuration.minimumFrameIntervalTimescale, 30);
    EXPECT_EQ(streamLog->configuration.queueDepth, 6);
    EXPECT_TRUE(streamLog->configuration.capturesAudio);
    EXPECT_FALSE(streamLog->configuration.sourceRect);
    EXPECT_EQ(writers.log("screen.mp4")->video->expectedSourceFrameRate, 30);

    json manifest = readJson("manifest.json");
    EXPECT_EQ(manifest["version"], 1);
    EXPECT_EQ(manifest["events"], "events.json");
    EXPECT_EQ(manifest["source"]["kind"], "display");
    EXPECT_EQ(manifest["source"]["name"], "Display");
    EXPECT_EQ(manifest["source"]["scale"], 1.0);
    EXPECT_EQ(manifest["source"]["frame"], (json{{"x", 0.0}, {"y", 0.0}, {"width", 1920.0}, {"height", 1080.0}}));
    EXPECT_EQ(manifest["tracks"]["screen"]["file"], "screen.mp4");
    EXPECT_EQ(manifest["tracks"]["screen"]["width"], 1920);
    EXPECT_EQ(manifest["tracks"]["systemAudio"]["file"], "system.m4a");
    EXPECT_FALSE(manifest["tracks"]["systemAudio"].contains("width"));
    EXPECT_FALSE(manifest["tracks"].contains("mic"));
    EXPECT_FALSE(manifest.contains("webcamPosition"));
    double screenOffset = manifest["tracks"]["screen"]["offset"];
    double audioOffset = manifest["tracks"]["systemAudio"]["offset"];
    // Both tracks sit on the session's time line in the order they began.
    EXPECT_NEAR(screenOffset - audioOffset, 0.040, 1e-6);
    EXPECT_GE(audioOffset, 0.0);
    // The host time of the common start, so each file can be placed on the
    // host clock by itself: the first frame lands at its own host time.
    EXPECT_NEAR(manifest["sessionStart"].get<double>() + screenOffset, t + 0.050, 1e-9);
    EXPECT_GT(manifest["duration"].get<double>(), screenOffset);
    EXPECT_EQ(manifest["createdAt"].get<std::string>().size(), 20u);  // 2025-03-01T09:30:05Z
    EXPECT_EQ(writers.log("screen.mp4")->sessionStart, t + 0.050);
    EXPECT_TRUE(readJson("events.json").is_array());
}

TEST_F(RecordingSessionTest, EndOfInputStopsLikeStop) {
    start(config());
    ASSERT_TRUE(waitFor("started"));
    streams.pushVideo(hostNow());
    ::close(input[1]);
    input[1] = ::open("/dev/null", O_WRONLY);  // keeps TearDown's close harmless
    finish();
    EXPECT_FALSE(failure);
    EXPECT_TRUE(waitFor("stopped"));
}

TEST_F(RecordingSessionTest, ScreenFramesBeforeTheStartGiveOffsetZero) {
    start(config());
    ASSERT_TRUE(waitFor("started"));
    streams.pushVideo(hostNow() - 5);  // stamped long before the session began
    sendStop();
    finish();
    ASSERT_FALSE(failure);
    EXPECT_EQ(readJson("manifest.json")["tracks"]["screen"]["offset"], 0.0);
}

TEST_F(RecordingSessionTest, NoFramesEndsWithTheNoFramesErrorAndNoManifest) {
    start(config());
    ASSERT_TRUE(waitFor("started"));
    sendStop();
    finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "No video frames were captured. Check that the display can be read.");
    EXPECT_FALSE(fs::exists(directory / "manifest.json"));
    EXPECT_FALSE(fs::exists(directory / "events.json"));
    EXPECT_TRUE(writers.log("screen.mp4")->cancelled);
}

TEST_F(RecordingSessionTest, EveryFileAndItsDirectoryReachTheDiskWhileRecordingAndBeforeStopped) {
    auto c = config();
    c.systemAudio = true;
    start(c);
    ASSERT_TRUE(waitFor("started"));
    double t = hostNow();
    streams.pushVideo(t);
    streams.pushAudio(t + 0.01);
    // Synced while the recording runs, not only at its end.
    ASSERT_TRUE(files.waitForSyncs("screen.mp4", 2));
    ASSERT_TRUE(files.waitForSyncs("system.m4a", 2));
    EXPECT_GE(files.syncs(directory.filename().string()), 1) << "the directory's entries";
    EXPECT_EQ(waitFor("stopped", 0), std::nullopt);
    sendStop();
    finish();
    ASSERT_FALSE(failure) << *failure;

    // The manifest and the events come last, after every finished file.
    auto synced = files.synced();
    auto lastOf = [&](const std::string& name) {
        const std::string path = name.empty() ? directory.string() : (directory / name).string();
        auto at = std::find(synced.rbegin(), synced.rend(), path);
        return at == synced.rend() ? -1L : long(synced.rend() - at) - 1;
    };
    ASSERT_GE(lastOf("manifest.json"), 0);
    ASSERT_GE(lastOf("events.json"), 0);
    EXPECT_GT(lastOf("manifest.json"), lastOf("screen.mp4"));
    EXPECT_GT(lastOf("manifest.json"), lastOf("system.m4a"));
    EXPECT_GT(lastOf(""), lastOf("events.json")) << "the directory is synced again once the manifest exists";
    EXPECT_EQ(synced.back(), directory.parent_path().string());
    // Room was kept ahead of the files while recording, and given back.
    EXPECT_FALSE(files.roomAskedFor((directory / "screen.mp4").string()).empty());
    EXPECT_EQ(files.roomGivenBack((directory / "screen.mp4").string()), 1);
}

// A file that cannot be brought to the disk is a write failure like any
// other: the recording stops at once with the cause and ends with it.
void RecordingSessionTest::expectAFailedSyncToStopTheRecording(const std::string& file, const std::string& what,
                                                              bool systemAudio, bool room) {
    // The first room asked for, or the second sync, fails.
    if (room) files.failRoom(file, "No space left on device");
    else files.failSyncs(file, "Input/output error", 1);
    auto c = config();
    c.systemAudio = systemAudio;
    start(c);
    ASSERT_TRUE(waitFor("started"));
    double t = hostNow();
    streams.pushVideo(t);
    streams.pushAudio(t + 0.01);
    finish();  // the session stops itself
    const std::string cause = room ? "cannot keep room for " + (directory / file).string() + ": No space left on device"
                                   : "cannot write " + (directory / file).string() + " to the disk: Input/output error";
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "Could not write recording: " + cause);
    EXPECT_EQ(out.warnings(),
              std::vector<std::string>{"Capture stopped: could not write " + what + " (" + cause + ")"});
    EXPECT_FALSE(fs::exists(directory / "manifest.json"));
}

TEST_F(RecordingSessionTest, AFailedSyncOfTheScreenStopsTheRecordingWithItsCause) {
    expectAFailedSyncToStopTheRecording("screen.mp4", "video", false, false);
}

TEST_F(RecordingSessionTest, AFailedSyncOfTheSoundStopsTheRecordingWithItsCause) {
    expectAFailedSyncToStopTheRecording("system.m4a", "audio", true, false);
}

// A disk that fills up is found a round ahead of the writers, while each
// still has room kept to finish its file.
TEST_F(RecordingSessionTest, NoRoomLeftAheadOfAFileStopsTheRecordingWithItsCause) {
    expectAFailedSyncToStopTheRecording("screen.mp4", "video", false, true);
}

TEST_F(RecordingSessionTest, AWriterFailingMidRecordingStopsItAndEndsWithTheWriterError) {
    WriterScript script;
    script.failAppendAt = 1;
    writers.script("screen.mp4", script);
    start(config());
    ASSERT_TRUE(waitFor("started"));
    double t = hostNow();
    streams.pushVideo(t);
    streams.pushVideo(t + 0.02);  // fails: the recorder raises the stop signal itself
    finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "Could not write recording: disk full");
    EXPECT_EQ(out.warnings(), std::vector<std::string>{"Capture stopped: could not write video (disk full)"});
    EXPECT_FALSE(fs::exists(directory / "manifest.json"));
}

// A side track (here the microphone) whose file cannot be written stops the
// whole recording at once, as the screen's own file would, and the run ends
// with the cause; the microphone is not called silent.
TEST_F(RecordingSessionTest, ASideTrackThatCannotBeWrittenStopsTheRecordingWithItsCause) {
    devices.add(MediaType::audio, {"mic-1", "Desk Mic"});
    WriterScript script;
    script.failAppendAt = 1;
    script.appendError = "cannot write mic.m4a: No space left on device";
    writers.script("mic.m4a", script);
    auto c = config();
    c.micId = "mic-1";
    start(c);
    ASSERT_TRUE(waitFor("started", 20));
    auto mic = devices.session("mic-1");
    ASSERT_TRUE(mic);
    ASSERT_TRUE(mic->waitUntilRunning(5));
    streams.pushVideo(hostNow());
    ASSERT_TRUE(mic->push(audioSample(hostNow() + 0.01)));
    ASSERT_TRUE(mic->push(audioSample(hostNow() + 0.02)));  // fails: nobody sends "stop"
    mic->drain();
    finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "Could not write recording: cannot write mic.m4a: No space left on device");
    EXPECT_EQ(out.warnings(), std::vector<std::string>{
                              "Capture stopped: could not write audio (cannot write mic.m4a: No space left on device)"});
    EXPECT_FALSE(fs::exists(directory / "manifest.json"));
}

TEST_F(RecordingSessionTest, AStreamThatStopsByItselfStillGivesAManifest) {
    start(config());
    ASSERT_TRUE(waitFor("started"));
    streams.pushVideo(hostNow());
    ASSERT_TRUE(streams.stopWithError("the display went away"));
    finish();
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(out.warnings(), std::vector<std::string>{"Capture stopped: the display went away"});
    EXPECT_TRUE(fs::exists(directory / "manifest.json"));
}

TEST_F(RecordingSessionTest, ALostDisplayServerFinishesTheFilesThenEndsWithItsError) {
    start(config());
    ASSERT_TRUE(waitFor("started"));
    streams.pushVideo(hostNow());
    displays.loseConnection("lost the connection to the X server :7");
    ASSERT_TRUE(streams.stopWithError("the connection to the X server broke"));
    finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure,
              "Recording ended early: lost the connection to the X server :7; the files hold what was recorded "
              "until then");
    EXPECT_EQ(out.warnings(), std::vector<std::string>{"Capture stopped: the connection to the X server broke"});
    // What was recorded is placed on the time line all the same.
    EXPECT_TRUE(fs::exists(directory / "manifest.json"));
    EXPECT_TRUE(writers.log("screen.mp4")->finished);
}

TEST_F(RecordingSessionTest, WindowOnTheStreamPathIsNamedByAppAndTitle) {
    auto c = config("window");
    c.source.windowId = 31;
    start(c);
    ASSERT_TRUE(waitFor("started"));
    streams.pushVideo(hostNow());
    sendStop();
    finish();
    ASSERT_FALSE(failure);
    json source = readJson("manifest.json")["source"];
    EXPECT_EQ(source["name"], "Editor \u2014 Notes");
    EXPECT_EQ(source["kind"], "window");
    EXPECT_EQ(source["frame"], (json{{"x", 100.0}, {"y", 200.0}, {"width", 800.0}, {"height", 600.0}}));
    EXPECT_EQ(streams.log()->filter.kind, ContentFilter::Kind::window);
    EXPECT_EQ(streams.log()->filter.windowID, 31u);
    EXPECT_TRUE(out.warnings().empty());
}

// A window without an id is one the person chooses in the desktop's dialog
// (Wayland): the content query is asked for one, and the chosen window's size
// (its place is not known) is the recording's.
TEST_F(RecordingSessionTest, AWindowChosenInTheDesktopsDialogIsRecordedAtItsSize) {
    content.content.chosenWindow = ContentWindow{0, Rect{0, 0, 957, 703}, std::nullopt, std::nullopt};
    start(config("window"));
    auto started = waitFor("started");
    ASSERT_TRUE(started) << log.text();
    EXPECT_TRUE(content.lastChoseWindow());
    EXPECT_EQ((*started)["width"], 956);
    EXPECT_EQ((*started)["height"], 702);
    streams.pushVideo(hostNow());
    sendStop();
    finish();
    ASSERT_FALSE(failure) << *failure;
    json source = readJson("manifest.json")["source"];
    EXPECT_EQ(source["kind"], "window");
    EXPECT_EQ(source["name"], "Window");
    EXPECT_EQ(source["frame"], (json{{"x", 0.0}, {"y", 0.0}, {"width", 957.0}, {"height", 703.0}}));
    EXPECT_EQ(streams.log()->filter.kind, ContentFilter::Kind::window);
    EXPECT_FALSE(streams.log()->configuration.sourceRect);
}

TEST_F(RecordingSessionTest, AreaHalfOffItsDisplayRecordsTheVisibleHalf) {
    auto c = config("area");
    c.source.displayId = 8;  // at x 1920, scale 2
    c.source.rect = RectJSON{2900, 100, 600, 200};
    start(c);
    ASSERT_TRUE(waitFor("started"));
    streams.pushVideo(hostNow());
    sendStop();
    finish();
    ASSERT_FALSE(failure);
    json manifest = readJson("manifest.json");
    EXPECT_EQ(manifest["source"]["frame"], (json{{"x", 2900.0}, {"y", 100.0}, {"width", 300.0}, {"height", 200.0}}));
    EXPECT_EQ(manifest["source"]["name"], "Built-in display");
    EXPECT_EQ(manifest["source"]["scale"], 2.0);
    EXPECT_EQ(manifest["tracks"]["screen"]["width"], 600);
    EXPECT_EQ(manifest["tracks"]["screen"]["height"], 400);
    EXPECT_EQ(streams.log()->configuration.sourceRect, (Rect{980, 100, 300, 200}));
}

// Failures of source resolution: the error text, after the progress lines.
TEST_F(RecordingSessionTest, SourceErrorsEndTheRunWithTheirMessages) {
    struct Case {
        std::string kind;
        std::optional<uint32_t> displayId;
        std::optional<uint32_t> windowId;
        std::optional<RectJSON> rect;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"Window", kDisplay, 31, {}, "unknown source kind Window"},
        {"display", std::nullopt, {}, {}, "Capture source not found: display 0"},
        {"display", 99, {}, {}, "Capture source not found: display 99"},
        {"area", kDisplay, {}, RectJSON{5000, 5000, 100, 100}, "Capture source not found: area outside display"},
        {"area", kDisplay, {}, RectJSON{10, 10, 15.9, 100}, "Capture source not found: area outside display"},
        {"window", kDisplay, std::nullopt, {}, "Capture source not found: window"},
        {"window", kDisplay, 77, {}, "Capture source not found: window 77"},
    };
    for (const auto& c : cases) {
        auto cfg = config(c.kind);
        cfg.source.displayId = c.displayId;
        cfg.source.windowId = c.windowId;
        cfg.source.rect = c.rect;
        out.clear();
        std::optional<std::string> error = runToEnd(cfg);
        EXPECT_EQ(error, c.message) << c.kind;
        // Only a window without an id is one to be chosen; where the desktop
        // chose none (X11) it is not found.
        EXPECT_EQ(content.lastChoseWindow(), c.kind == "window" && !c.windowId) << c.kind;
        EXPECT_EQ(progressSteps(), (std::vector<std::string>{"permission", "content"})) << c.kind;
        EXPECT_EQ(streams.streamsMade(), 0);
    }
}

TEST_F(RecordingSessionTest, AnUnwritableOutputDirectoryFailsBeforeAnyLine) {
    auto c = config();
    c.outputDir = "/proc/quill-cannot-be-here/out";
    std::optional<std::string> error = runToEnd(c);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("/proc/quill-cannot-be-here/out"), std::string::npos) << *error;
    EXPECT_TRUE(out.lines().empty());
}

TEST_F(RecordingSessionTest, NoPermissionFailsAfterItsProgressLine) {
    displays.setPermitted(false);
    std::optional<std::string> error = runToEnd(config());
    EXPECT_EQ(error, "Screen Recording permission is not active (the display cannot be read).");
    EXPECT_EQ(progressSteps(), std::vector<std::string>{"permission"});
    EXPECT_EQ(log.count("[capture] screen recording permission not active"), 1);
}

TEST_F(RecordingSessionTest, ContentErrorFailsTheRun) {
    content.answer = ScriptedContentProvider::Answer::error;
    std::optional<std::string> error = runToEnd(config());
    EXPECT_EQ(error, "content query failed");
}

// No content answer in time: the fallback path, its warnings for a window
// source with system audio, and a good recording from the screen input.
TEST_F(RecordingSessionTest, ContentTimeOutTakesTheFallbackPath) {
    content.answer = ScriptedContentProvider::Answer::never;
    displays.setWindows(std::vector<WindowDescription>{});
    auto c = config("window");
    c.source.windowId = 31;
    c.systemAudio = true;
    // The fallback path asks the window server for the window's bounds.
    WindowDescription window;
    window.number = 31;
    window.bounds = Rect{1700, 500, 400, 300};  // centre on the first display, partly off it
    displays.setWindows(std::vector<WindowDescription>{window});
    start(c);
    ASSERT_TRUE(waitFor("started", 20)) << log.text();
    screenCapture.pushFrame(hostNow());
    sendStop();
    finish();
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(log.count("[capture] screen content query gave no answer within 0.2s; using the fallback capture path"),
              1);
    EXPECT_EQ(out.warnings(), (std::vector<std::string>{
                              "Recording the window's area of the screen, so anything on top of it will show.",
                              "System audio isn't available on this computer right now, so this recording has no "
                              "computer sound."}));
    EXPECT_EQ(streams.streamsMade(), 0);
    auto configured = screenCapture.configuration();
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->displayID, kDisplay);
    // The visible part (1700..1920 x 500..800) relative to the display.
    ASSERT_TRUE(configured->cropRect);
    EXPECT_EQ(*configured->cropRect, (Rect{1700, 500, 220, 300}));
    json manifest = readJson("manifest.json");
    EXPECT_EQ(manifest["source"]["name"], "Window");
    EXPECT_EQ(manifest["tracks"]["screen"]["width"], 400);  // sized from the whole window
    EXPECT_FALSE(manifest["tracks"].contains("systemAudio"));
}

// A desktop without a stream says so at once (no Composite; a screen-cast
// portal that is not usable, with its cause): the fallback path is taken
// without waiting for the time-out, and the diagnostic says why.
struct NoStreamCase {
    ScriptedContentProvider::Answer answer;
    std::string reason;  // the provider's own words, if any
    std::string diagnostic;
};

class RecordingSessionNoStreamTest : public RecordingSessionTest, public ::testing::WithParamInterface<NoStreamCase> {};

TEST_P(RecordingSessionNoStreamTest, TakesTheFallbackPathAtOnce) {
    content.answer = GetParam().answer;
    content.errorText = GetParam().reason;
    std::optional<std::string> error;
    runner = std::thread([&] {
        try {
            // A time-out far longer than the test may take: only the answer can end the wait.
            RecordingSession session(config(), platform, stop, Output::reporter(), SessionTimeouts{.content = 600});
            stop.listenOnStdin();
            session.run();
        } catch (const std::exception& e) {
            error = describe(e);
        }
        finished = true;
    });
    ASSERT_TRUE(waitFor("started", 20)) << log.text();
    screenCapture.pushFrame(hostNow());
    sendStop();
    finish();
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(log.count(GetParam().diagnostic), 1) << log.text();
    EXPECT_EQ(log.text().find("no answer"), std::string::npos);
    EXPECT_EQ(streams.streamsMade(), 0);
    EXPECT_TRUE(screenCapture.configuration());
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, RecordingSessionNoStreamTest,
    ::testing::Values(
        NoStreamCase{ScriptedContentProvider::Answer::nothingToStream, "",
                     "[capture] screen content: the display server cannot stream windows (no Composite); using the "
                     "fallback capture path"},
        NoStreamCase{ScriptedContentProvider::Answer::noStream, "the screen-cast portal is not usable (it hangs)",
                     "[capture] screen content: the screen-cast portal is not usable (it hangs); using the fallback "
                     "capture path"}));

// A camera that never delivers: the session waits its time-out, starts anyway, and the
// webcam track is missing with its warning.
TEST_F(RecordingSessionTest, ACameraThatNeverDeliversDelaysTheStartAndLeavesNoTrack) {
    devices.add(MediaType::video, {"cam-1", "Desk Camera"});
    devices.add(MediaType::audio, {"mic-1", "Desk Mic"});
    auto c = config();
    c.cameraId = "Desk Camera";
    c.micId = "mic-1";
    start(c);
    ASSERT_TRUE(waitFor("started", 20));
    auto mic = devices.session("mic-1");
    ASSERT_TRUE(mic);
    ASSERT_TRUE(mic->waitUntilRunning(5));
    streams.pushVideo(hostNow());
    ASSERT_TRUE(mic->push(audioSample(hostNow() + 0.01)));
    mic->drain();
    sendStop();
    finish();
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(progressSteps(), (std::vector<std::string>{"permission", "content", "writers", "devices", "camera",
                                                         "monitor", "capture"}));
    EXPECT_NE(log.text().find("[capture] camera not ready after 0.3s; starting without waiting"), std::string::npos);
    EXPECT_EQ(out.warnings(), std::vector<std::string>{"camera sent no video"});
    json manifest = readJson("manifest.json");
    EXPECT_FALSE(manifest["tracks"].contains("webcam"));
    EXPECT_EQ(manifest["tracks"]["mic"]["file"], "mic.m4a");
    EXPECT_FALSE(manifest.contains("webcamPosition"));  // no window system here, so no bubble
}

// The screen capture fails to start while the microphone and the input
// monitor already run: both are stopped, the microphone's file is finished,
// and the capture's error is the run's error.
TEST_F(RecordingSessionTest, AScreenCaptureThatDoesNotStartStopsWhatRunsAndEndsWithItsError) {
    devices.add(MediaType::audio, {"mic-1", "Desk Mic"});
    auto c = config();
    c.micId = "mic-1";
    std::shared_ptr<ScriptedSessionControl> mic;
    int monitorsWhileStarting = 0;
    StreamScript script;
    script.failStart = "the display cannot be read";
    script.onStart = [&] {
        mic = devices.session("mic-1");
        if (!mic || !mic->waitUntilRunning(5)) return;
        EXPECT_TRUE(mic->push(audioSample(hostNow())));
        mic->drain();
        MainQueue::runPending();  // the input monitor installs its global monitor
        monitorsWhileStarting = inputSource.monitorsInstalled();
    };
    streams.script(script);

    EXPECT_EQ(runToEnd(c), "the display cannot be read");
    ASSERT_TRUE(mic);
    EXPECT_EQ(monitorsWhileStarting, 1);
    MainQueue::runPending();  // what the stopped monitor left for the main thread
    EXPECT_FALSE(inputSource.deliver(RawInputEvent{})) << "the global monitor is removed";
    EXPECT_FALSE(mic->running());
    auto micFile = writers.log("mic.m4a");
    ASSERT_TRUE(micFile);
    EXPECT_EQ(micFile->appended.size(), 1u);
    EXPECT_TRUE(micFile->finished);
    EXPECT_EQ(progressSteps(), (std::vector<std::string>{"permission", "content", "writers", "devices", "monitor",
                                                         "capture"}));
    EXPECT_TRUE(out.warnings().empty());
    for (const auto& line : out.json()) EXPECT_NE(line.value("type", ""), "started");
    EXPECT_FALSE(fs::exists(directory / "manifest.json"));
}

// The sound server ends the system-sound stream mid-recording: one warning,
// and the screen and the sound file recorded so far go on to a normal end.
TEST_F(RecordingSessionTest, SystemSoundEndingMidRecordingWarnsAndTheRecordingGoesOn) {
    auto c = config();
    c.systemAudio = true;
    start(c);
    ASSERT_TRUE(waitFor("started"));
    double t = hostNow();
    ASSERT_TRUE(streams.pushVideo(t));
    ASSERT_TRUE(streams.pushAudio(t + 0.010));
    ASSERT_TRUE(streams.stopAudioWithError("the sound server ended the stream (Connection terminated)"));
    EXPECT_FALSE(streams.pushAudio(t + 0.020));
    EXPECT_TRUE(streams.pushVideo(t + 0.050));
    sendStop();
    finish();
    ASSERT_FALSE(failure) << *failure;

    EXPECT_EQ(out.warnings(), std::vector<std::string>{"Recording without system audio: the sound server ended "
                                                       "the stream (Connection terminated)"});
    EXPECT_EQ(writers.log("screen.mp4")->appended.size(), 2u);
    EXPECT_TRUE(writers.log("screen.mp4")->finished);
    EXPECT_EQ(writers.log("system.m4a")->appended.size(), 1u);
    EXPECT_TRUE(writers.log("system.m4a")->finished);
    json manifest = readJson("manifest.json");
    EXPECT_EQ(manifest["tracks"]["systemAudio"]["file"], "system.m4a");
    EXPECT_TRUE(waitFor("stopped"));
}

// The last two files cannot be written: the run ends with the reason, and no
// "stopped" line claims a manifest.
class RecordingSessionFileTest : public RecordingSessionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecordingSessionFileTest, AFileThatCannotBeWrittenAtTheEndIsTheRunsError) {
    const fs::path blocked = directory / GetParam();
    fs::create_directories(blocked);  // a directory where the file should go
    start(config());
    ASSERT_TRUE(waitFor("started"));
    ASSERT_TRUE(streams.pushVideo(hostNow()));
    sendStop();
    finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "cannot write " + blocked.string() + ": Is a directory");
    EXPECT_TRUE(writers.log("screen.mp4")->finished) << "the screen file is finished first";
    EXPECT_FALSE(waitFor("stopped"));
}

INSTANTIATE_TEST_SUITE_P(EventsAndManifest, RecordingSessionFileTest, ::testing::Values("events.json", "manifest.json"));

// A desktop that keeps windows and input to itself (Wayland): the session says
// so plainly, records no input, and hands the host's restore token to the
// content query and the desktop's new one back in the "started" line.
TEST_F(RecordingSessionTest, ADesktopWithLimitsWarnsAndPassesTheRestoreTokenBothWays) {
    Platform limited{displays, content, streams, screenCapture, writers, devices, inputSource, windows, files,
                     DesktopLimits{.showsBubble = false, .excludesWindows = false}};
    inputSource.setAccess({.pointer = false, .events = false});
    content.content.restoreToken = "token-out";
    auto c = config();
    c.excludePid = 4321;
    c.restoreToken = "token-in";
    start(c, &limited);
    auto started = waitFor("started");
    ASSERT_TRUE(started) << log.text();
    EXPECT_EQ((*started)["restoreToken"], "token-out");
    EXPECT_EQ(content.lastRestoreToken(), "token-in");
    inputSource.setCursor({10, 10});
    streams.pushVideo(hostNow());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sendStop();
    finish();
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(out.warnings(), (std::vector<std::string>{
                              "Windows of other apps can't be left out of the recording on this desktop; the whole "
                              "screen is recorded.",
                              "Mouse and keyboard input isn't recorded on this desktop."}));
    EXPECT_EQ(inputSource.monitorsInstalled(), 0);
    EXPECT_EQ(readJson("events.json"), json::array());
}

struct InputAccessCase {
    InputAccess access;
    std::vector<std::string> warnings;
    std::vector<std::string> events;  // "type" or "type@x,y", in time order
};

class RecordingSessionInputTest : public RecordingSessionTest,
                                  public ::testing::WithParamInterface<InputAccessCase> {};

// What the desktop lets the recorder read decides what events.json holds and
// the one warning that says what is missing: buttons without a place when
// only the input devices can be read, moves alone when only the pointer can.
TEST_P(RecordingSessionInputTest, EventsHoldWhatTheDesktopLetsBeReadAndAWarningSaysWhatIsMissing) {
    const InputAccessCase& c = GetParam();
    inputSource.setAccess(c.access);
    inputSource.setCursor({10, 20});
    start(config());
    ASSERT_TRUE(waitFor("started")) << log.text();
    if (c.access.pointer) {
        EXPECT_TRUE(inputSource.waitForCursorReads(1));
    }
    MainQueue::runPending();  // installs the global monitor where there is one
    EXPECT_EQ(inputSource.deliver(RawInputEvent{.action = InputAction::buttonDown, .timestamp = hostNow()}),
              c.access.events);
    streams.pushVideo(hostNow());
    sendStop();
    finish();
    MainQueue::runPending();  // the monitor's removal
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(out.warnings(), c.warnings);
    std::vector<std::string> events;
    for (const auto& e : readJson("events.json")) {
        std::ostringstream text;
        text << e["type"].get<std::string>();
        if (e.contains("x")) text << "@" << e["x"].get<double>() << "," << e["y"].get<double>();
        events.push_back(text.str());
    }
    EXPECT_EQ(events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, RecordingSessionInputTest,
    ::testing::Values(
        InputAccessCase{{.pointer = true, .events = true}, {}, {"move@10,20", "down@10,20"}},
        InputAccessCase{{.pointer = false, .events = true},
                        {"The pointer's position isn't recorded on this desktop; clicks, keys and scrolls are."},
                        {"down"}},
        InputAccessCase{{.pointer = true, .events = false},
                        {"Clicks, keys and scrolls aren't recorded on this desktop; the pointer's position is."},
                        {"move@10,20"}},
        InputAccessCase{{.pointer = false, .events = false},
                        {"Mouse and keyboard input isn't recorded on this desktop."},
                        {}}));


// Pause and resume through standard input. Each case is a script of words the
// host sends (each waited on until its line or diagnostic came) and media
// pushed meanwhile: a complete frame stamped at the push and the 10 ms of
// sound that ended then. What the writers got is checked against the pauses
// the manifest lists: nothing from inside a pause, everything else moved
// earlier by the pauses before it, and the picture that came while paused
// shown at the cut.
struct PauseStep {
    std::string word;    // empty: push media
    std::string answer;  // the line type ("paused", "resumed") or a diagnostic it brings
};

struct PauseCase {
    const char* name;
    bool pauseBeforeStarted;
    std::vector<PauseStep> steps;
    std::vector<std::string> lines;  // the "paused"/"resumed" lines, in order
    size_t pauses;                   // in the manifest
};

class PauseScenarioTest : public RecordingSessionTest, public ::testing::WithParamInterface<PauseCase> {};

const PauseStep kMedia{"", ""};
const PauseStep kPause{"pause", "paused"};
const PauseStep kResume{"resume", "resumed"};
const PauseStep kPauseAgain{"pause", "\"pause\" while paused changes nothing"};
const PauseStep kResumeRunning{"resume", "\"resume\" while not paused changes nothing"};

const PauseCase kPauseCases[] = {
    {"TwoPausesAndAPauseWhilePaused", false,
     {kMedia, kPause, kMedia, kPauseAgain, kMedia, kResume, kMedia, kPause, kMedia, kResume, kMedia},
     {"paused", "resumed", "paused", "resumed"}, 2},
    {"ResumeWithoutAPause", false, {kMedia, kResumeRunning, kMedia}, {}, 0},
    {"APictureThatCameWhilePausedShowsAtTheCut", false, {kMedia, kPause, kMedia, kResume}, {"paused", "resumed"}, 1},
    {"StopWhilePaused", false, {kMedia, kPause, kMedia}, {"paused"}, 1},
    {"PauseBeforeStartedTakesEffectRightAfterIt", true, {kMedia, kResume, kMedia}, {"paused", "resumed"}, 1},
    {"StopWhilePausedBeforeAnyFrameKeepsThePicture", true, {kMedia}, {"paused"}, 1},
};

INSTANTIATE_TEST_SUITE_P(PauseScenarios, PauseScenarioTest, ::testing::ValuesIn(kPauseCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_P(PauseScenarioTest, CutsThePausesOutOfEveryTrackAndListsThem) {
    const PauseCase& c = GetParam();
    auto cfg = config();
    cfg.systemAudio = true;
    cfg.fps = 30;
    if (c.pauseBeforeStarted) {
        ASSERT_EQ(::write(input[1], "pause\n", 6), 6);
    }
    start(cfg);
    ASSERT_TRUE(waitFor("started")) << log.text();
    auto controlLines = [&] {
        std::vector<std::string> types;
        for (const auto& line : out.json()) {
            const std::string type = line.value("type", "");
            if (type == "paused" || type == "resumed") types.push_back(type);
        }
        return types;
    };
    auto waitUntil = [&](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    size_t answered = 0;
    if (c.pauseBeforeStarted) {
        ASSERT_TRUE(waitUntil([&] { return controlLines().size() == 1; }));
        answered = 1;
    }
    std::vector<double> pushed;  // host times of the frames
    // The sound runs on without a break, paused or not, as a source's does:
    // each push brings the chunk since the last one.
    std::vector<std::pair<double, double>> chunks;
    for (const auto& step : c.steps) {
        if (step.word.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
            const double h = hostNow();
            ASSERT_TRUE(streams.pushVideo(h));
            const double from = chunks.empty() ? h - 0.010 : chunks.back().second;
            AudioSample sound;
            sound.pts = from;
            sound.sampleRate = 48000;
            sound.channels = 2;
            const auto frames = size_t(std::llround((h - from) * 48000));
            sound.data.assign(2 * frames, 0.0f);
            ASSERT_TRUE(streams.pushAudio(std::move(sound)));
            chunks.emplace_back(from, from + double(frames) / 48000);
            pushed.push_back(h);
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
            continue;
        }
        const std::string line = step.word + "\n";
        ASSERT_EQ(::write(input[1], line.data(), line.size()), ssize_t(line.size()));
        if (step.answer == "paused" || step.answer == "resumed") {
            ++answered;
            ASSERT_TRUE(waitUntil([&] { return controlLines().size() == answered; })) << step.word;
            EXPECT_EQ(controlLines().back(), step.answer);
        } else {
            ASSERT_TRUE(waitUntil([&] { return log.text().find(step.answer) != std::string::npos; })) << log.text();
        }
    }
    sendStop();
    finish();
    ASSERT_FALSE(failure) << *failure << log.text();
    EXPECT_EQ(controlLines(), c.lines);
    ASSERT_TRUE(waitFor("stopped"));
    // "started" comes before any pause.
    EXPECT_EQ(out.json().front().value("type", ""), "progress");
    for (const auto& line : out.json()) {
        const std::string type = line.value("type", "");
        if (type == "started") break;
        EXPECT_NE(type, "paused");
    }

    json manifest = readJson("manifest.json");
    const double sessionStart = manifest["sessionStart"];
    // The pauses back on the host clock: [begin, end), and where each was cut.
    struct Span {
        double begin, end, cut;
    };
    std::vector<Span> spans;
    double before = 0;
    for (const auto& mark : manifest.value("pauses", json::array())) {
        const double at = mark["at"], length = mark["length"];
        EXPECT_GT(length, 0);
        spans.push_back({sessionStart + at + before, sessionStart + at + before + length, sessionStart + at});
        before += length;
    }
    ASSERT_EQ(spans.size(), c.pauses) << manifest.dump();
    EXPECT_EQ(manifest.contains("pauses"), c.pauses > 0);
    auto recordingTime = [&](double h) {
        double left = 0;
        for (const auto& span : spans)
            if (span.end <= h) left += span.end - span.begin;
        return h - left;
    };
    auto spanOf = [&](double h) -> const Span* {
        for (const auto& span : spans)
            if (h >= span.begin && h < span.end) return &span;
        return nullptr;
    };
    std::vector<double> frames, sound;
    std::vector<bool> heldIn(spans.size(), false);
    for (double h : pushed) {
        if (const Span* span = spanOf(h)) heldIn[size_t(span - spans.data())] = true;
        else frames.push_back(recordingTime(h));
    }
    // A chunk begun while paused goes on from the cut; one wholly inside a pause is gone.
    for (const auto& [from, to] : chunks) {
        const Span* span = spanOf(from);
        if (!span) sound.push_back(recordingTime(from));
        else if (to > span->end) sound.push_back(span->cut);
    }
    const bool stoppedWhilePaused = !c.lines.empty() && c.lines.back() == "paused";
    // The picture that came while paused is shown where the pause was cut
    // when no frame taken after the resume came before the recorder released
    // it (a moment after the resume, or at the stop); stopped while paused
    // before any frame, it is the file's one frame.
    std::vector<double> mayHave;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (!heldIn[i] || (stoppedWhilePaused && i + 1 == spans.size())) continue;
        const bool followed = std::any_of(pushed.begin(), pushed.end(), [&](double h) {
            return h >= spans[i].end && (i + 1 == spans.size() || h < spans[i + 1].begin);
        });
        (followed ? mayHave : frames).push_back(spans[i].cut);
    }
    auto screen = writers.log("screen.mp4");
    ASSERT_TRUE(screen);
    std::sort(frames.begin(), frames.end());
    if (frames.empty()) {
        ASSERT_EQ(screen->appended.size(), 1u);
        EXPECT_LT(screen->appended[0], spans.back().cut);
    } else {
        std::vector<double> written;
        for (double pts : screen->appended) {
            const bool optional = std::any_of(mayHave.begin(), mayHave.end(),
                                              [&](double cut) { return std::fabs(cut - pts) < 1e-6; });
            if (!optional) written.push_back(pts);
        }
        ASSERT_EQ(written.size(), frames.size()) << ::testing::PrintToString(screen->appended);
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_NEAR(written[i], frames[i], 1e-6) << i;
    }
    auto system = writers.log("system.m4a");
    if (sound.empty()) {
        EXPECT_TRUE(!system || system->appended.empty());
    } else {
        ASSERT_TRUE(system);
        ASSERT_EQ(system->appended.size(), sound.size());
        // Cut to the sample: the first one at or after the resume.
        for (size_t i = 0; i < sound.size(); ++i) EXPECT_NEAR(system->appended[i], sound[i], 1.0 / 48000) << i;
    }
    // The screen file ends where the manifest's duration says: pauses left out.
    ASSERT_TRUE(screen->sessionEnd);
    EXPECT_NEAR(*screen->sessionEnd - sessionStart, manifest["duration"].get<double>(), 1.0 / 600);
    EXPECT_EQ(log.text().find("hole"), std::string::npos);
    EXPECT_EQ(log.text().find("missing"), std::string::npos);
}

}  // namespace
}  // namespace quill::test

namespace quill::test {
namespace {

// A chunk of stereo sound whose peak is `peak` (alternating signs).
AudioSample soundAt(double pts, float peak) {
    AudioSample sample = audioSample(pts);
    for (size_t i = 0; i < sample.data.size(); ++i) sample.data[i] = (i / 2) % 2 ? peak : -peak;
    return sample;
}

// With "status" and "levels", the host hears the recorded time, the bytes of
// the files, the frames lost and each sound track's peak (here -6 dBFS, then
// silence), and no line of either kind after "stopped".
TEST_F(RecordingSessionTest, StatusAndLevelLinesFollowTheRecordingAndItsSound) {
    devices.add(MediaType::audio, {"mic-1", "Desk Mic"});
    auto c = config();
    c.systemAudio = true;
    c.micId = "mic-1";
    c.status = true;
    c.levels = true;
    start(c);
    ASSERT_TRUE(waitFor("started", 20));
    auto mic = devices.session("mic-1");
    ASSERT_TRUE(mic && mic->waitUntilRunning(5));
    streams.pushVideo(hostNow());
    ASSERT_TRUE(streams.loseFrames(3, 2));
    // The scripted writers write nothing: a file of a known size stands in.
    { std::ofstream(directory / "screen.mp4") << std::string(12345, 'x'); }

    // Pushes sound at `peak` (the microphone 6 dB quieter) until a line of
    // `type` shows both levels.
    auto soundUntil = [&](float peak, const std::string& type, double system, double microphone) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            streams.pushAudio(soundAt(hostNow(), peak));
            mic->push(soundAt(hostNow(), peak / 2));
            for (const auto& line : out.json()) {
                if (line.value("type", "") != type) continue;
                const json& levels = type == "status" ? line["levels"] : line;
                if (levels.value("systemAudio", 0.0) == system && levels.value("mic", 0.0) == microphone)
                    return std::optional<json>(line);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::optional<json>();
    };
    auto loud = soundUntil(0.5f, "status", -6.0, -12.0);
    ASSERT_TRUE(loud) << out.text();
    EXPECT_GT((*loud)["seconds"].get<double>(), 0.9);
    EXPECT_EQ((*loud)["bytes"], 12345);
    EXPECT_EQ((*loud)["droppedFrames"], 5);
    EXPECT_EQ((*loud)["levels"].size(), 2u) << "only the tracks recorded";
    auto meter = soundUntil(0.5f, "levels", -6.0, -12.0);
    ASSERT_TRUE(meter);
    EXPECT_EQ(meter->size(), 3u) << *meter;
    ASSERT_TRUE(soundUntil(0.0f, "levels", kSilenceDbfs, kSilenceDbfs)) << out.text();

    sendStop();
    finish();
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(out.json().back().value("type", ""), "stopped");
}

// Each kind of line only when asked for: the run waits for `lines` lines of
// the kind asked for (more than a second's worth), and none of the other
// kind came meanwhile.
void RecordingSessionTest::expectOnlyTheLinesAskedFor(bool status, size_t lines) {
    auto settings = config();
    settings.systemAudio = true;
    settings.status = status;
    settings.levels = !status;
    const std::string asked = status ? "status" : "levels", other = status ? "levels" : "status";
    start(settings);
    ASSERT_TRUE(waitFor("started"));
    streams.pushVideo(hostNow());
    auto count = [&](const std::string& type) {
        size_t n = 0;
        for (const auto& line : out.json()) n += line.value("type", "") == type;
        return n;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count(asked) < lines && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(count(asked), lines);
    EXPECT_EQ(count(other), 0u);
    sendStop();
    finish();
    ASSERT_FALSE(failure) << *failure;
}

TEST_F(RecordingSessionTest, StatusLinesWithoutLevelLines) { expectOnlyTheLinesAskedFor(true, 2); }

TEST_F(RecordingSessionTest, LevelLinesWithoutStatusLines) { expectOnlyTheLinesAskedFor(false, 12); }

// The manifest names a display as the desktop does (Wayland's outputs), as
// list-sources shows it.
TEST_F(RecordingSessionTest, ManifestNamesTheDisplayAsTheDesktopDoes) {
    displays.setDisplays({{kDisplay, {0, 0, 1920, 1080}, false, DisplayMode{1920, 1920}, std::string("Meta-0")}});
    start(config());
    ASSERT_TRUE(waitFor("started"));
    streams.pushVideo(hostNow());
    sendStop();
    finish();
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(readJson("manifest.json")["source"]["name"], "Meta-0");
}

// A desktop that asks the person: the host hears that the recording waits for
// the choice, which may take far longer than the content time-out.
TEST_F(RecordingSessionTest, WaitsForThePersonsChoiceBeyondTheContentTimeOut) {
    content.answer = ScriptedContentProvider::Answer::afterChoice;
    start(config());
    ASSERT_TRUE(waitForStep("choice"));
    // Three content time-outs pass while the person reads the dialog.
    std::this_thread::sleep_for(std::chrono::duration<double>(3 * kQuickTimeouts.content));
    EXPECT_FALSE(finished);
    content.choose();
    ASSERT_TRUE(waitFor("started"));
    streams.pushVideo(hostNow());
    sendStop();
    finish();
    ASSERT_FALSE(failure) << *failure;
    auto steps = progressSteps();
    auto at = [&](const char* step) { return std::find(steps.begin(), steps.end(), step) - steps.begin(); };
    EXPECT_LT(at("content"), at("choice"));
    EXPECT_LT(at("choice"), at("writers"));
    EXPECT_TRUE(fs::exists(directory / "manifest.json"));
}

// "stop" or the end of standard input while the person chooses ends the
// choice as a refusal: the declined error, nothing started, nothing left.
class ChoiceEndedTest : public RecordingSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChoiceEndedTest, EndsTheChoiceAsARefusalAndLeavesNothing) {
    const bool endOfInput = GetParam();
    content.answer = ScriptedContentProvider::Answer::afterChoice;
    start(config());
    ASSERT_TRUE(waitForStep("choice"));
    if (endOfInput) {
        ::close(input[1]);
        input[1] = -1;
    } else {
        sendStop();
    }
    finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "Screen Recording permission is not active (the screen-sharing request was declined).");
    EXPECT_FALSE(waitFor("started", 0));
    EXPECT_FALSE(fs::exists(directory)) << "a run that never started leaves no directory";
}

INSTANTIATE_TEST_SUITE_P(Session, ChoiceEndedTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& each) {
                             return each.param ? "EndOfInput" : "StopLine";
                         });

}  // namespace
}  // namespace quill::test
