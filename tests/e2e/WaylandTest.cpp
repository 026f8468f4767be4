// The real binary on a private headless Wayland desktop (sway, PipeWire and the
// screen-cast portal, scripts/wayland-desktop): the backend is chosen from the
// session, outputs are listed, displays and areas are recorded through the
// portal (or the compositor's screen copy when the portal is not usable), and
// PipeWire's failures end a recording plainly.
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/JsonLine.h"
#include "support/DesktopTest.h"
#include "support/WaylandTestDesktop.h"

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json readJson(const fs::path& path) {
    std::ifstream file(path);
    return json::parse(file);
}

// The lines of one type that a finished quill-capture wrote.
std::vector<json> linesOfType(const std::vector<std::string>& lines, const std::string& type) {
    std::vector<json> found;
    for (const auto& line : lines) {
        json j = parse(line);
        if (j.is_object() && j.value("type", "") == type) found.push_back(j);
    }
    return found;
}

bool hasWarning(const std::vector<std::string>& lines, const std::string& text) {
    for (const json& w : linesOfType(lines, "warning"))
        if (w.value("message", "").find(text) != std::string::npos) return true;
    return false;
}

struct VideoProbe {
    std::string codec;
    int width = 0, height = 0, frames = 0;
    double duration = 0;
};

VideoProbe probeVideo(const WaylandTestDesktop& desktop, const fs::path& file) {
    auto result = desktop.run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                               "stream=codec_name,width,height,nb_read_frames:format=duration", "-of", "json",
                               file.string()});
    VideoProbe p;
    json info = parse(result.out);
    if (!info.is_object() || info["streams"].empty()) return p;
    const json& s = info["streams"][0];
    p.codec = s.value("codec_name", "");
    p.width = s.value("width", 0);
    p.height = s.value("height", 0);
    p.frames = std::atoi(s.value("nb_read_frames", "0").c_str());
    p.duration = std::atof(info["format"].value("duration", "0").c_str());
    return p;
}

struct Rgb {
    int r = -1, g = -1, b = -1;
};

// The colour of one pixel of the frame shown at `seconds` (from the end when negative).
Rgb pixelAt(const WaylandTestDesktop& desktop, const fs::path& file, double seconds, int x, int y) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
    if (seconds < 0) argv.insert(argv.end(), {"-sseof", std::to_string(seconds)});
    else argv.insert(argv.end(), {"-ss", std::to_string(seconds)});
    argv.insert(argv.end(), {"-i", file.string(), "-frames:v", "1", "-vf",
                             "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo",
                             "-pix_fmt", "rgb24", "-"});
    auto result = desktop.run(argv);
    if (result.out.size() < 3) {
        ADD_FAILURE() << "cannot decode " << file << ": " << result.err;
        return {};
    }
    auto byte = [&](size_t i) { return int(static_cast<unsigned char>(result.out[i])); };
    return {byte(0), byte(1), byte(2)};
}

// Colours survive H.264 and 4:2:0 within a few levels.
constexpr int kColourTolerance = 10;
const Rgb kBackground{0x33, 0x66, 0x99};  // the desktops' background, #336699
const Rgb kMover{0xcc, 0x33, 0x33};       // the moving terminal's background, #cc3333

// A saturated colour loses more to 4:2:0 chroma and the encoder.
constexpr int kSaturatedTolerance = 20;

void expectColour(const Rgb& seen, const Rgb& want, const std::string& where, int tolerance = kColourTolerance) {
    EXPECT_NEAR(seen.r, want.r, tolerance) << where;
    EXPECT_NEAR(seen.g, want.g, tolerance) << where;
    EXPECT_NEAR(seen.b, want.b, tolerance) << where;
}

bool isBlack(const Rgb& c) { return c.r >= 0 && c.r < 24 && c.g < 24 && c.b < 24; }

// Runs list-sources and returns its displays by name.
std::map<std::string, json> displaysByName(const WaylandTestDesktop& desktop) {
    auto result = desktop.run({quillBinary(), "list-sources"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, json> byName;
    json listing = parse(result.out);
    if (!listing.is_object()) {
        ADD_FAILURE() << "list-sources printed " << result.out;
        return byName;
    }
    for (const json& d : listing["displays"]) byName[d.value("name", "")] = d;
    EXPECT_TRUE(listing["windows"].is_array() && listing["windows"].empty()) << result.out;
    return byName;
}

uint32_t displayId(const WaylandTestDesktop& desktop, const std::string& name) {
    auto displays = displaysByName(desktop);
    if (!displays.count(name)) {
        ADD_FAILURE() << "no display " << name;
        return 0;
    }
    return displays[name]["id"].get<uint32_t>();
}

// A recording that the test stops: waits for "started", lets `during` run,
// then stops it and waits for the end.
struct Recording {
    std::vector<std::string> lines;
    ProcessResult end;
    json started;
    fs::path directory;
};

template <typename During>
Recording record(const WaylandTestDesktop& desktop, const std::string& name, json config, During during) {
    Recording r;
    r.directory = desktop.tempPath(name);
    config["outputDir"] = r.directory.string();
    QuillProcess quill(desktop.environment(), {"record", config.dump()});
    std::string started = quill.waitFor("started", 30);
    r.started = parse(started);
    if (!started.empty()) {
        during(quill);
        quill.write("stop\n");
    }
    r.end = quill.finish(60);
    r.lines = quill.lines();
    return r;
}

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Waits until a recording's video file holds written frames (its first
// fragment); false after the guard time.
bool waitUntilTheFileHoldsFrames(const WaylandTestDesktop& desktop, const fs::path& file) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < guard) {
        if (fs::exists(file) && probeVideo(desktop, file).frames > 0) return true;
        pause(0.1);
    }
    return false;
}

#define REQUIRE_WAYLAND_TOOLS() \
    if (!requireTools(waylandDesktopTools())) GTEST_SKIP() << "Wayland desktop tools missing"

TEST(WaylandTest, ScreenAccessOutputsWithStableIdsAndTheWrongScreenShared) {
    REQUIRE_WAYLAND_TOOLS();
    std::map<std::string, json> first;
    {
        WaylandDesktopOptions options;
        options.secondOutput = "1024x768";
        options.castOutput = "HEADLESS-2";  // whatever the host asks for
        options.sound = false;
        WaylandTestDesktop desktop(options);
        auto access = desktop.run({quillBinary(), "screen-access"});
        EXPECT_EQ(access.status, 0) << access.err;
        EXPECT_EQ(parse(access.out), json({{"screen", true}})) << access.out;

        first = displaysByName(desktop);
        ASSERT_EQ(first.size(), 2u);
        ASSERT_TRUE(first.count("HEADLESS-1") && first.count("HEADLESS-2"));
        EXPECT_EQ(first["HEADLESS-1"]["frame"], json({{"x", 0.0}, {"y", 0.0}, {"width", 1280.0}, {"height", 720.0}}));
        EXPECT_EQ(first["HEADLESS-2"]["frame"],
                  json({{"x", 1280.0}, {"y", 0.0}, {"width", 1024.0}, {"height", 768.0}}));
        EXPECT_EQ(first["HEADLESS-1"]["scale"], 1.0);
        EXPECT_NE(first["HEADLESS-1"]["id"], first["HEADLESS-2"]["id"]);

        // The host asks for HEADLESS-1, the portal shares HEADLESS-2: said, and recorded as shared.
        Recording r = record(desktop, "wrong",
                             {{"source", {{"kind", "display"}, {"displayId", first["HEADLESS-1"]["id"]}}},
                              {"systemAudio", false}},
                             [](QuillProcess&) { pause(1.0); });
        EXPECT_EQ(r.end.status, 0) << r.end.err;
        EXPECT_TRUE(hasWarning(r.lines, "The desktop shares a screen of 1024x768 pixels, not the display asked for "
                                        "(1280x720); the shared screen is recorded."))
            << r.end.out;
        // No terminal on HEADLESS-2: a still output may send one frame only.
        EXPECT_GE(probeVideo(desktop, r.directory / "screen.mp4").frames, 1);
    }
    // Another session with other sizes: the same output keeps its id.
    WaylandDesktopOptions options;
    options.size = "800x600";
    options.sound = false;
    WaylandTestDesktop desktop(options);
    auto second = displaysByName(desktop);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second["HEADLESS-1"]["id"], first["HEADLESS-1"]["id"]);
    EXPECT_EQ(second["HEADLESS-1"]["frame"]["width"], 800.0);
}

// Pause and resume through the portal's stream: the paused span is cut from
// the screen and the sound, which run on without a gap, and the manifest
// lists it.
TEST(WaylandTest, APauseIsCutFromTheFilesAndListedInTheManifest) {
    REQUIRE_WAYLAND_TOOLS();
    WaylandTestDesktop desktop;
    const uint32_t id = displayId(desktop, "HEADLESS-1");
    double pausedFor = 0;
    Recording r = record(desktop, "paused",
                         {{"source", {{"kind", "display"}, {"displayId", id}}}, {"systemAudio", true},
                          {"micId", "testmic"}},
                         [&](QuillProcess& quill) {
                             pause(1.0);
                             quill.write("pause\n");
                             EXPECT_FALSE(quill.waitFor("paused", 10).empty());
                             const auto from = std::chrono::steady_clock::now();
                             pause(1.5);
                             quill.write("resume\n");
                             EXPECT_FALSE(quill.waitFor("resumed", 10).empty());
                             pausedFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
                             pause(1.0);
                         });
    ASSERT_EQ(r.end.status, 0) << r.end.err;
    EXPECT_EQ(linesOfType(r.lines, "paused").size(), 1u);
    EXPECT_EQ(linesOfType(r.lines, "resumed").size(), 1u);
    json manifest = readJson(r.directory / "manifest.json");
    ASSERT_EQ(manifest["pauses"].size(), 1u) << manifest.dump();
    const double length = manifest["pauses"][0]["length"];
    // Between the two answers, give or take the time each took.
    EXPECT_NEAR(length, pausedFor, 0.2);
    EXPECT_GT(manifest["pauses"][0]["at"].get<double>(), 0.5);
    const double duration = manifest["duration"];
    EXPECT_GT(duration, 1.5);
    VideoProbe video = probeVideo(desktop, r.directory / "screen.mp4");
    EXPECT_GT(video.frames, 5);
    EXPECT_NEAR(video.duration, duration - manifest["tracks"]["screen"]["offset"].get<double>(), 0.3);
    for (const auto& [key, file] :
         std::vector<std::pair<std::string, std::string>>{{"systemAudio", "system.m4a"}, {"mic", "mic.m4a"}}) {
        ASSERT_TRUE(manifest["tracks"].contains(key)) << manifest.dump();
        // Sound runs to its recorder's stop, a little after the stop time.
        const double expected = duration - manifest["tracks"][key]["offset"].get<double>();
        const double seconds = probeVideo(desktop, r.directory / file).duration;
        EXPECT_GT(seconds, expected - 0.2) << file;
        EXPECT_LT(seconds, expected + 1.2) << file;
    }
}

TEST(WaylandTest, RecordsADisplayAndAnAreaThroughThePortal) {
    REQUIRE_WAYLAND_TOOLS();
    WaylandTestDesktop desktop;
    const uint32_t id = displayId(desktop, "HEADLESS-1");

    Recording display = record(desktop, "display",
                               {{"source", {{"kind", "display"}, {"displayId", id}}}, {"systemAudio", false}},
                               [](QuillProcess&) { pause(2.0); });
    ASSERT_EQ(display.end.status, 0) << display.end.err;
    EXPECT_EQ(display.started["width"], 1280);
    EXPECT_EQ(display.started["height"], 720);
    json manifest = readJson(display.directory / "manifest.json");
    VideoProbe video = probeVideo(desktop, display.directory / "screen.mp4");
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);
    EXPECT_GT(video.frames, 5) << "the moving terminal should give frames";
    EXPECT_NEAR(video.duration, manifest["duration"].get<double>() - manifest["tracks"]["screen"]["offset"].get<double>(),
                0.3);
    expectColour(pixelAt(desktop, display.directory / "screen.mp4", 1.0, 900, 500), kBackground, "display centre");
    EXPECT_EQ(readJson(display.directory / "events.json"), json::array());

    // The top-left quarter: the terminal in its corner and the background beside it.
    Recording area = record(desktop, "area",
                            {{"source",
                              {{"kind", "area"},
                               {"displayId", id},
                               {"rect", {{"x", 0}, {"y", 0}, {"width", 640}, {"height", 360}}}}},
                             {"systemAudio", false}},
                            [](QuillProcess&) { pause(1.5); });
    ASSERT_EQ(area.end.status, 0) << area.end.err;
    VideoProbe cropped = probeVideo(desktop, area.directory / "screen.mp4");
    EXPECT_EQ(cropped.width, 640);
    EXPECT_EQ(cropped.height, 360);
    expectColour(pixelAt(desktop, area.directory / "screen.mp4", 0.8, 600, 340), kBackground, "area, right bottom");
    // Right of the terminal's text, its own background.
    expectColour(pixelAt(desktop, area.directory / "screen.mp4", 0.8, 150, 50), kMover, "area, the terminal",
                 kSaturatedTolerance);

    // A window to be chosen in a dialog: xdg-desktop-portal-wlr offers no window sources, and the
    // compositor's screen copy copies outputs only. The run fails plainly and leaves nothing behind.
    const fs::path windowDirectory = desktop.tempPath("window");
    auto window = desktop.run({quillBinary(), "record",
                               json{{"outputDir", windowDirectory.string()},
                                    {"source", {{"kind", "window"}}},
                                    {"systemAudio", false}}
                                   .dump()});
    EXPECT_EQ(window.status, 1) << window.err;
    EXPECT_NE(window.out.find("\"Capture source not found: window (this desktop's screen-cast portal offers no window "
                              "to choose; record a display or an area)\""),
              std::string::npos)
        << window.out;
    EXPECT_FALSE(fs::exists(windowDirectory));
}

TEST(WaylandTest, AnOutputResizedMidRecordingIsFittedIntoTheVideo) {
    REQUIRE_WAYLAND_TOOLS();
    WaylandDesktopOptions options;
    options.sound = false;
    WaylandTestDesktop desktop(options);
    const uint32_t id = displayId(desktop, "HEADLESS-1");
    Recording r = record(desktop, "resized", {{"source", {{"kind", "display"}, {"displayId", id}}}, {"systemAudio", false}},
                         [&](QuillProcess&) {
                             pause(1.0);
                             auto resize = desktop.run({"swaymsg", "output HEADLESS-1 resolution 640x480"});
                             EXPECT_EQ(resize.status, 0) << resize.err;
                             pause(1.5);
                         });
    ASSERT_EQ(r.end.status, 0) << r.end.err;
    fs::path file = r.directory / "screen.mp4";
    VideoProbe video = probeVideo(desktop, file);
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);
    // 4:3 inside 16:9: 960x720 in the middle, black bars of 160 pixels left and right.
    Rgb left = pixelAt(desktop, file, -0.3, 40, 360), right = pixelAt(desktop, file, -0.3, 1240, 360);
    EXPECT_TRUE(isBlack(left)) << left.r << "," << left.g << "," << left.b;
    EXPECT_TRUE(isBlack(right)) << right.r << "," << right.g << "," << right.b;
    expectColour(pixelAt(desktop, file, -0.3, 900, 500), kBackground, "resized output's background");
    expectColour(pixelAt(desktop, file, 0.5, 40, 500), kBackground, "before the resize, full width");
}

TEST(WaylandTest, RestoreTokenSkipsTheChooserAndCancelIsDeclined) {
    REQUIRE_WAYLAND_TOOLS();
    WaylandDesktopOptions options;
    options.sound = false;
    // The chooser notes each run and picks the first output, or cancels when told to.
    options.chooserCommand =
        "sh -c 'echo run >>\"$XDG_RUNTIME_DIR/chooser-runs\"; "
        "if [ -e \"$XDG_RUNTIME_DIR/cancel\" ]; then exit 1; fi; head -n1'";
    options.persist = "permanent";
    WaylandTestDesktop desktop(options);
    const std::string runs = desktop.environment().at("XDG_RUNTIME_DIR") + "/chooser-runs";
    auto chooserRuns = [&] {
        std::ifstream file(runs);
        int n = 0;
        for (std::string line; std::getline(file, line);) ++n;
        return n;
    };
    const uint32_t id = displayId(desktop, "HEADLESS-1");
    json source = {{"kind", "display"}, {"displayId", id}};

    Recording first = record(desktop, "first", {{"source", source}, {"systemAudio", false}},
                             [](QuillProcess&) { pause(0.8); });
    ASSERT_EQ(first.end.status, 0) << first.end.err;
    EXPECT_EQ(chooserRuns(), 1);
    ASSERT_TRUE(first.started.contains("restoreToken")) << first.started.dump();
    std::string token = first.started["restoreToken"];
    EXPECT_FALSE(token.empty());

    Recording second = record(desktop, "second", {{"source", source}, {"systemAudio", false}, {"restoreToken", token}},
                              [](QuillProcess&) { pause(0.8); });
    ASSERT_EQ(second.end.status, 0) << second.end.err;
    EXPECT_EQ(chooserRuns(), 1) << "the token should skip the chooser";
    EXPECT_TRUE(second.started.contains("restoreToken")) << second.started.dump();
    EXPECT_GT(probeVideo(desktop, second.directory / "screen.mp4").frames, 0);

    // Without the token the chooser asks again, and the person cancels.
    std::ofstream(desktop.environment().at("XDG_RUNTIME_DIR") + "/cancel") << "";
    auto declined = desktop.run({quillBinary(), "record",
                                 json({{"outputDir", desktop.tempPath("declined")},
                                       {"source", source},
                                       {"systemAudio", false}})
                                     .dump()},
                                "", 30);
    EXPECT_EQ(declined.status, 1) << declined.err;
    EXPECT_EQ(chooserRuns(), 2);
    EXPECT_NE(declined.out.find("{\"message\":\"Screen Recording permission is not active (the screen-sharing "
                                "request was declined).\",\"type\":\"error\"}"),
              std::string::npos)
        << declined.out;
}

// A portal that cannot share the screen: the recording goes on through the
// compositor's screen copy, and the diagnostic says why.
struct UnusablePortalCase {
    const char* name;
    bool portal;               // a portal on the bus at all
    bool stopBackend;          // its backend stopped: the first call never answers
    const char* cause;         // in the diagnostic
    int minFrames;             // the moving terminal's changes that reach the file
};

class WaylandUnusablePortalTest : public testing::TestWithParam<UnusablePortalCase> {};

TEST_P(WaylandUnusablePortalTest, RecordsThroughTheScreenCopy) {
    REQUIRE_WAYLAND_TOOLS();
    WaylandDesktopOptions options;
    options.sound = false;
    options.portal = GetParam().portal;
    WaylandTestDesktop desktop(options);
    const uint32_t id = displayId(desktop, "HEADLESS-1");
    if (GetParam().stopBackend) {
        ASSERT_EQ(::kill(desktop.portalBackendPid(), SIGSTOP), 0);
    }
    auto began = std::chrono::steady_clock::now();
    Recording r = record(desktop, "fallback",
                         {{"source", {{"kind", "display"}, {"displayId", id}}}, {"systemAudio", false}},
                         [](QuillProcess&) { pause(1.5); });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (GetParam().stopBackend) ::kill(desktop.portalBackendPid(), SIGCONT);
    ASSERT_EQ(r.end.status, 0) << r.end.err;
    // The provider's own diagnostic names the cause; on a machine slow enough
    // for the session's 4-second time-out to come first, the session's line
    // says the same of a portal that hangs.
    EXPECT_NE(r.end.err.find(GetParam().cause), std::string::npos) << r.end.err;
    EXPECT_NE(r.end.err.find("; using the fallback capture path"), std::string::npos) << r.end.err;
    EXPECT_NE(r.end.err.find("screen: first frame (fallback path)"), std::string::npos) << r.end.err;
    EXPECT_EQ(r.started["width"], 1280);
    EXPECT_EQ(r.started["height"], 720);
    EXPECT_LT(seconds, 15.0) << "every portal step is bounded";
    VideoProbe video = probeVideo(desktop, r.directory / "screen.mp4");
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);
    EXPECT_GE(video.frames, GetParam().minFrames);
    // The first frame (the one frame every case has).
    expectColour(pixelAt(desktop, r.directory / "screen.mp4", 0.0, 900, 500), kBackground, "display centre");
    // The moving terminal in its corner, as the compositor shows it.
    expectColour(pixelAt(desktop, r.directory / "screen.mp4", 0.0, 150, 50), kMover, "the terminal",
                 kSaturatedTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Wayland, WaylandUnusablePortalTest,
    // While its portal backend is stopped, this desktop's sway repaints
    // nothing after the first copy (the terminal waits for its frame
    // callback): one frame is all there is.
    testing::Values(UnusablePortalCase{"PortalHangs", true, true, "gave no answer", 1},
                    UnusablePortalCase{"PortalMissing", false, false,
                                       "[capture] screen content: the screen-cast portal is not usable (the "
                                       "screen-cast portal failed (reading the ScreenCast properties): "
                                       "org.freedesktop.DBus.Error.ServiceUnknown",
                                       5}),
    [](const testing::TestParamInfo<UnusablePortalCase>& each) { return std::string(each.param.name); });

// A cast that cannot go on: PipeWire dies (the stream errors at once), or the
// portal backend dies (the stream pauses and never resumes).
struct BrokenCastCase {
    const char* name;
    pid_t (WaylandTestDesktop::*victim)() const;
};

class WaylandBrokenCastTest : public testing::TestWithParam<BrokenCastCase> {};

TEST_P(WaylandBrokenCastTest, StopsTheCaptureAsARecorderThatCannotGoOn) {
    REQUIRE_WAYLAND_TOOLS();
    WaylandDesktopOptions options;
    options.sound = false;
    WaylandTestDesktop desktop(options);
    const uint32_t id = displayId(desktop, "HEADLESS-1");
    const pid_t victim = (desktop.*GetParam().victim)();
    Recording r = record(desktop, "broken", {{"source", {{"kind", "display"}, {"displayId", id}}}, {"systemAudio", false}},
                         [&](QuillProcess& quill) {
                             // Frames reached the file before the server dies (a busy
                             // machine may take seconds for the first).
                             fs::path screen = fs::path(desktop.tempPath("broken")) / "screen.mp4";
                             ASSERT_TRUE(waitUntilTheFileHoldsFrames(desktop, screen));
                             ASSERT_EQ(::kill(victim, SIGKILL), 0);
                             // The recorder stops by itself; its warning comes first.
                             std::string line = quill.waitFor("warning", 15);
                             EXPECT_NE(line.find("Capture stopped: "), std::string::npos) << line;
                         });
    EXPECT_TRUE(hasWarning(r.lines, "Capture stopped: ")) << r.end.out;
    EXPECT_EQ(r.end.status, 0) << r.end.err;
    EXPECT_FALSE(linesOfType(r.lines, "stopped").empty()) << r.end.out;
    EXPECT_GT(probeVideo(desktop, r.directory / "screen.mp4").frames, 0);
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandBrokenCastTest,
                         testing::Values(BrokenCastCase{"PipeWireDies", &WaylandTestDesktop::pipewirePid},
                                         BrokenCastCase{"PortalBackendDies", &WaylandTestDesktop::portalBackendPid}),
                         [](const testing::TestParamInfo<BrokenCastCase>& each) { return std::string(each.param.name); });

TEST(WaylandTest, SoundMicrophoneAndCameraBesideTheScreenWithPlainWarnings) {
    REQUIRE_WAYLAND_TOOLS();
    WaylandTestDesktop desktop;
    const uint32_t id = displayId(desktop, "HEADLESS-1");
    Recording r = record(desktop, "devices",
                         {{"source", {{"kind", "display"}, {"displayId", id}}},
                          {"systemAudio", true},
                          {"micId", "testmic"},
                          {"cameraId", "testcam"},
                          {"excludePid", 1}},
                         [](QuillProcess&) { pause(2.0); });
    ASSERT_EQ(r.end.status, 0) << r.end.err;
    EXPECT_TRUE(hasWarning(r.lines, "The camera bubble isn't available on this desktop; the camera is still recorded."));
    EXPECT_TRUE(hasWarning(r.lines, "can't be left out of the recording on this desktop"));
    EXPECT_TRUE(hasWarning(r.lines, "input isn't recorded on this desktop"));
    json manifest = readJson(r.directory / "manifest.json");
    for (const char* track : {"screen", "systemAudio", "mic", "webcam"})
        EXPECT_TRUE(manifest["tracks"].contains(track)) << track << ": " << manifest.dump();
    auto audio = desktop.run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate", "-of",
                              "compact", (r.directory / "system.m4a").string()});
    EXPECT_NE(audio.out.find("codec_name=aac|sample_rate=48000"), std::string::npos) << audio.out;
    auto mic = desktop.run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "compact",
                            (r.directory / "mic.m4a").string()});
    EXPECT_NE(mic.out.find("codec_name=aac"), std::string::npos) << mic.out;
}

TEST(WaylandTest, AnX11SessionStillGetsTheX11Backend) {
    DesktopOptions options;
    options.sound = false;
    options.camera = false;
    if (!requireTools(desktopTools(options))) GTEST_SKIP() << "tools missing";
    TestDesktop desktop(options);
    Environment env = desktop.environment();
    env.erase("WAYLAND_DISPLAY");
    env["XDG_SESSION_TYPE"] = "x11";
    auto result = runProcess({quillBinary(), "list-sources"}, env);
    ASSERT_EQ(result.status, 0) << result.err;
    json listing = parse(result.out);
    ASSERT_EQ(listing["displays"].size(), 1u) << result.out;
    // The X11 backend names displays by their id; the Wayland one by the output's name.
    EXPECT_EQ(listing["displays"][0]["name"], "Display " + std::to_string(listing["displays"][0]["id"].get<uint32_t>()));

    // The same desktop announced as a Wayland session takes the Wayland backend,
    // which finds no compositor and no portal there.
    env["XDG_SESSION_TYPE"] = "wayland";
    auto wayland = runProcess({quillBinary(), "screen-access"}, env);
    EXPECT_EQ(parse(wayland.out), json({{"screen", false}})) << wayland.out;
}

// Two input devices played by FIFOs: the binary runs in a mount namespace
// whose /dev/input holds them (tests/tools/private-dev-input.sh), and the
// test writes input_event records into them. FIFOs take no device requests,
// so their records are stamped on the wall clock, as a device's are when it
// cannot be switched to the monotonic clock.
class FakeInputDevices {
public:
    explicit FakeInputDevices(const fs::path& directory) : directory_(directory) {
        fs::create_directories(directory_ / "devices");
        for (const char* name : {"event0", "event1"})
            EXPECT_EQ(mkfifo((directory_ / "devices" / name).c_str(), 0600), 0) << name;
    }
    ~FakeInputDevices() {
        for (int fd : writers_)
            if (fd >= 0) close(fd);
    }
    std::vector<std::string> launcher() const {
        return {"unshare", "-m", "--propagation", "private", "sh",
                std::string(QUILL_SOURCE_DIR) + "/tests/tools/private-dev-input.sh", directory_.string()};
    }
    // Opens the writing ends once the recorder has the devices open (a FIFO
    // refuses a non-blocking writer until then); false after the guard time.
    bool connect() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (const char* name : {"event0", "event1"}) {
            int fd = -1;
            while ((fd = open((directory_ / "devices" / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
                   errno == ENXIO && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (fd < 0) return false;
            writers_.push_back(fd);
        }
        return true;
    }
    // Writes one record, stamped `ago` seconds before now, to device `index`;
    // returns the host-clock time it stands for.
    // Whether the recorder has read everything written so far (no byte left
    // in either FIFO); false after the guard time.
    bool waitUntilRead() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool empty = true;
            for (int fd : writers_) {
                int unread = 0;
                empty = empty && ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
            }
            if (empty) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    double send(size_t index, uint16_t type, uint16_t code, int32_t value, double ago) {
        // The host clock on both sides of the wall clock, as the recorder
        // reads them: a preemption between two reads shifts nothing.
        timespec wall{}, before{}, after{};
        clock_gettime(CLOCK_MONOTONIC, &before);
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_MONOTONIC, &after);
        auto seconds = [](const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; };
        const double host = (seconds(before) + seconds(after)) / 2;
        input_event r{};
        double stamp = static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) * 1e-9 - ago;
        r.input_event_sec = static_cast<decltype(r.input_event_sec)>(std::floor(stamp));
        r.input_event_usec =
            static_cast<decltype(r.input_event_usec)>(std::lround((stamp - std::floor(stamp)) * 1e6) % 1000000);
        r.type = type;
        r.code = code;
        r.value = value;
        EXPECT_EQ(write(writers_.at(index), &r, sizeof r), static_cast<ssize_t>(sizeof r));
        return host - ago;
    }

private:
    fs::path directory_;
    std::vector<int> writers_;
};

// Where input devices can be read, a Wayland recording has their buttons,
// keys and scrolls in events.json, on the session's time line and without a
// made-up place, and one warning says the pointer's position is missing.
TEST(WaylandTest, ReadableInputDevicesGiveButtonsKeysAndScrollsWithoutPlaces) {
    REQUIRE_WAYLAND_TOOLS();
    if (!requireTools({"unshare", "mount", "mountpoint"})) GTEST_SKIP() << "unshare or mount missing";
    WaylandDesktopOptions options;
    options.sound = false;
    WaylandTestDesktop desktop(options);
    const uint32_t id = displayId(desktop, "HEADLESS-1");
    const fs::path directory = desktop.tempPath("input-devices");
    FakeInputDevices devices(desktop.tempPath("fake-input"));
    json config = {{"outputDir", directory.string()},
                   {"source", {{"kind", "display"}, {"displayId", id}}},
                   {"systemAudio", false}};
    QuillProcess quill(desktop.environment(), {"record", config.dump()}, devices.launcher());
    ASSERT_FALSE(quill.waitFor("started", 30).empty());
    ASSERT_TRUE(devices.connect()) << "the recorder never opened the input devices";
    // The events below are stamped up to 50 ms in the past; what happened
    // before the recording's input started is rightly not recorded, so give
    // the recording that much of a head start.
    pause(0.3);

    struct Sent {
        const char* type;
        double at;
    };
    std::vector<Sent> sent;
    devices.send(0, EV_KEY, KEY_LEFTCTRL, 1, 0.050);
    sent.push_back({"key", devices.send(0, EV_KEY, KEY_C, 1, 0.040)});
    devices.send(0, EV_KEY, KEY_C, 0, 0.035);
    devices.send(0, EV_KEY, KEY_LEFTCTRL, 0, 0.030);
    sent.push_back({"down", devices.send(1, EV_KEY, BTN_RIGHT, 1, 0.020)});
    sent.push_back({"up", devices.send(1, EV_KEY, BTN_RIGHT, 0, 0.010)});
    double scrolled = devices.send(1, EV_REL, REL_WHEEL, -2, 0);
    sent.push_back({"scroll", scrolled});
    sent.push_back({"scroll", scrolled});
    ASSERT_TRUE(devices.waitUntilRead()) << "the recorder did not read the records";
    quill.write("stop\n");
    ProcessResult end = quill.finish(60);
    ASSERT_EQ(end.status, 0) << end.err;

    auto lines = quill.lines();
    EXPECT_TRUE(hasWarning(lines, "The pointer's position isn't recorded on this desktop; clicks, keys and scrolls are."))
        << end.out;
    EXPECT_FALSE(hasWarning(lines, "input isn't recorded on this desktop"));
    EXPECT_NE(end.err.find("input: reading event0, event1"), std::string::npos) << end.err;

    json manifest = readJson(directory / "manifest.json");
    double sessionStart = manifest.value("sessionStart", 0.0);
    json events = readJson(directory / "events.json");
    ASSERT_EQ(events.size(), sent.size()) << events.dump();
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const json& e = events[i];
        EXPECT_EQ(e["type"], sent[i].type);
        EXPECT_NEAR(e["t"].get<double>(), sent[i].at - sessionStart, 0.01);
        EXPECT_FALSE(e.contains("x") || e.contains("y")) << e.dump();
    }
    EXPECT_EQ(events[0]["shortcut"], true);
    EXPECT_EQ(events[1]["button"], "right");
    EXPECT_EQ(events[2]["button"], "right");
    EXPECT_EQ(events[3]["dy"], -1);
    EXPECT_EQ(events[4]["dy"], -1);
}

}  // namespace
}  // namespace quill::test
