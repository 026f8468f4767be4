// The real binary records on a private desktop; each recording is checked
// with ffprobe/ffmpeg against its manifest.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/JsonLine.h"
#include "support/DesktopTest.h"

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parses the whole file. A missing or malformed file makes json::parse throw, which fails the
// running test instead of yielding a value that later checks would misread.
json readJson(const fs::path& path) {
    std::ifstream file(path);
    return json::parse(file);
}

// One stream's properties and the file's duration, as ffprobe reports them.
struct Probe {
    // Strings stay empty and numbers keep these defaults when ffprobe reports nothing; bFrames
    // starts at -1 so that a missing has_b_frames is never mistaken for the checked 0.
    std::string codec, profile, colourMatrix, colourRange;
    int width = 0, height = 0, sampleRate = 0, channels = 0, bFrames = -1;
    double duration = 0;
};

// Reads only the first stream of the ffprobe report. When the output does not parse to an object
// or lists no stream, it returns the defaults, so later EXPECTs fail showing empty or zero values
// rather than throwing.
Probe probe(const TestDesktop& desktop, const fs::path& file) {
    auto result = desktop.run({"ffprobe", "-v", "error", "-show_entries",
                               "stream=codec_name,profile,width,height,sample_rate,channels,has_b_frames,color_space,color_range:"
                               "format=duration",
                               "-of", "json", file.string()});
    Probe p;
    json info = parse(result.out);
    if (!info.is_object() || info["streams"].empty()) return p;
    const json& s = info["streams"][0];
    p.codec = s.value("codec_name", "");
    p.profile = s.value("profile", "");
    p.colourMatrix = s.value("color_space", "");
    p.colourRange = s.value("color_range", "");
    p.width = s.value("width", 0);
    p.height = s.value("height", 0);
    // ffprobe's JSON gives sample_rate and the format's duration as strings, hence the string
    // defaults and atoi/atof. For example "48000" becomes 48000, and a missing entry becomes 0.
    p.sampleRate = std::atoi(s.value("sample_rate", "0").c_str());
    p.channels = s.value("channels", 0);
    p.bFrames = s.value("has_b_frames", -1);
    p.duration = std::atof(info["format"].value("duration", "0").c_str());
    return p;
}

// Mean volume in dB of an audio file (-91 for digital silence).
double meanVolume(const TestDesktop& desktop, const fs::path& file) {
    // volumedetect prints its result to stderr at info level, so -v info is needed; -nostats keeps
    // progress lines out of that stderr.
    auto result = desktop.run({"ffmpeg", "-v", "info", "-nostats", "-i", file.string(), "-af", "volumedetect",
                               "-f", "null", "-"});
    auto at = result.err.find("mean_volume: ");
    // -999 lies below any real reading, including the -91 of silence, so a missing report fails
    // every "> -40" check.
    if (at == std::string::npos) return -999;
    // 13 is the length of "mean_volume: ". atof stops at the space before the unit, so
    // "mean_volume: -20.5 dB" gives -20.5.
    return std::atof(result.err.c_str() + at + 13);
}

// Sound and camera files run from their first sample until their recorder
// stops, which comes shortly after the stop time (after the input monitor and
// the bubble's position, which waits up to 1 s for the main thread); the
// screen file alone is cut at the stop time.
void expectTrackRunsToItsStop(double fileDuration, double untilStop, const char* track) {
    // The tolerance is 0.15 s short of the stop and 1.2 s past it. For untilStop 3.2 a duration
    // from 3.05 to 4.4 passes.
    EXPECT_GE(fileDuration, untilStop - 0.15) << track;
    EXPECT_LE(fileDuration, untilStop + 1.2) << track;
}

// Asks the binary itself for its sources and returns the id of the first display, which area and
// display configs then name.
uint32_t firstDisplay(const TestDesktop& desktop) {
    json sources = parse(desktop.run({quillBinary(), "list-sources"}).out);
    return sources["displays"][0]["id"].get<uint32_t>();
}

// Records with `config` until `stopBy` ends it; returns the lines and status.
struct Recording {
    // Every stdout line of the run, parsed, in the order printed.
    std::vector<json> lines;
    ProcessResult result;
    // started is the "started" line, whose width and height the tests compare with the files. last
    // is the final line, usually "stopped".
    json started, last;
    std::vector<std::string> warnings;
};

// Starts the binary and waits up to 40 s for "started". Only then does it run `during`, sleep
// `seconds`, and end the run by closing stdin or writing "stop". Because `during` runs before the
// sleep, its own time adds to the recording, so the recording lasts longer than `seconds`. If
// "started" never comes, nothing is sent and finish collects the failure.
Recording record(const TestDesktop& desktop, const json& config, double seconds,
                 const std::function<void()>& during = {}, bool closeInput = false) {
    QuillProcess quill(&desktop, {"record", config.dump()});
    Recording r;
    std::string started = quill.waitFor("started", 40);
    if (!started.empty()) {
        if (during) during();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        if (closeInput) quill.closeInput();
        else quill.write("stop\n");
    }
    // Lines are read only after the process has finished, so the vector holds everything it
    // printed, including lines before "started".
    r.result = quill.finish(60);
    for (const auto& line : quill.lines()) {
        json j = parse(line);
        r.lines.push_back(j);
        // A repeated "started" line would replace the earlier one.
        if (j.value("type", "") == "started") r.started = j;
        if (j.value("type", "") == "warning") r.warnings.push_back(j.value("message", ""));
    }
    // When the process printed nothing, last stays an empty json.
    if (!r.lines.empty()) r.last = r.lines.back();
    return r;
}

class RecordTest : public DesktopTest {
protected:
    // Names the external tools these tests run on the desktop besides the binary.
    RecordTest() : DesktopTest(DesktopOptions{}, {"ffprobe", "ffmpeg", "xdotool", "pw-play", "sox"}) {}

    // Every test calls this first: desktop stays null until then, and each test picks its own
    // options. out is a fresh path in that desktop's temp area and is used as the outputDir.
    void startDesktop(const DesktopOptions& options) {
        desktop = std::make_unique<TestDesktop>(options);
        out = desktop->tempPath("rec");
    }

    // A tone file of `seconds` at `hz` for playing into the sink or the microphone.
    std::string tone(const std::string& name, int hz, double seconds) {
        // Writes a 48 kHz stereo sine at half amplitude with sox. Tests make it longer than the
        // recording so the tone covers every recorded moment.
        std::string path = desktop->tempPath(name + ".wav");
        desktop->run({"sox", "-n", "-r", "48000", "-c", "2", path, "synth", std::to_string(seconds), "sine",
                      std::to_string(hz), "vol", "0.5"});
        return path;
    }

    std::unique_ptr<TestDesktop> desktop;
    fs::path out;
};

// Every track: screen with system sound, microphone and camera, input events;
// sizes, codecs, offsets and durations agree with the manifest.
TEST_F(RecordTest, DisplayWithSystemSoundMicrophoneAndCamera) {
    // Six-second tones outlast the 3 s record plus its `during` actions, so both audio tracks hear
    // sound throughout.
    startDesktop({});
    uint32_t display = firstDisplay(*desktop);
    std::string sinkTone = tone("sink", 440, 6), micTone = tone("mic", 880, 6);
    json config = {{"outputDir", out.string()},
                   {"source", {{"kind", "display"}, {"displayId", display}}},
                   {"systemAudio", true},
                   {"micId", "testmic"},
                   {"cameraId", "testcam"},
                   {"fps", 30}};
    // The -1 values mean no player was spawned, which happens when "started" never came, so the
    // stop calls below are skipped.
    pid_t sinkPlayer = -1, micPlayer = -1;
    Recording r = record(*desktop, config, 3.0, [&] {
        sinkPlayer = desktop->spawn({"pw-play", "--target", "testsink", sinkTone});
        micPlayer = desktop->spawn({"pw-play", "--target", "micfeed", micTone});
        desktop->run({"xdotool", "mousemove", "400", "300"});
        desktop->run({"xdotool", "click", "1"});
        // ctrl+c is expected back as a key event flagged as a shortcut.
        desktop->run({"xdotool", "key", "ctrl+c"});
        // Button 2 is expected as a "down" with button "other", and button 5 (wheel) as a "scroll"
        // carrying dy.
        desktop->run({"xdotool", "click", "2"});
        desktop->run({"xdotool", "click", "5"});
    });
    if (sinkPlayer > 0) desktop->stop(sinkPlayer);
    if (micPlayer > 0) desktop->stop(micPlayer);
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    ASSERT_EQ(r.last.value("type", ""), "stopped") << r.result.out;
    EXPECT_EQ(r.last["manifest"], (out / "manifest.json").string());
    EXPECT_TRUE(r.warnings.empty()) << r.result.out;

    json manifest = readJson(out / "manifest.json");
    const json& tracks = manifest["tracks"];
    for (const char* name : {"screen", "systemAudio", "mic", "webcam"}) {
        ASSERT_TRUE(tracks.contains(name)) << name << "\n" << manifest.dump(2) << r.result.err;
        // Each offset places its file's start on the recording's time line, counted from the
        // session's start, so none may be negative.
        EXPECT_GE(tracks[name]["offset"].get<double>(), 0.0) << name;
    }
    double duration = manifest["duration"];
    // The `during` actions run before the 3 s sleep, so the recorded duration exceeds 3 s.
    EXPECT_GT(duration, 3.0);

    Probe screen = probe(*desktop, out / "screen.mp4");
    EXPECT_EQ(screen.codec, "h264");
    EXPECT_EQ(screen.profile, "High");
    // has_b_frames 0 means the stream carries no B-frame reordering.
    EXPECT_EQ(screen.bFrames, 0);
    EXPECT_EQ(screen.width, r.started["width"].get<int>());
    EXPECT_EQ(screen.height, r.started["height"].get<int>());
    EXPECT_EQ(tracks["screen"]["width"], screen.width);
    EXPECT_EQ(tracks["screen"]["height"], screen.height);
    // The screen file runs from its first frame to the stop time.
    EXPECT_NEAR(screen.duration, duration - tracks["screen"]["offset"].get<double>(), 0.1);

    Probe system = probe(*desktop, out / "system.m4a");
    EXPECT_EQ(system.codec, "aac");
    EXPECT_EQ(system.sampleRate, 48000);
    EXPECT_EQ(system.channels, 2);
    expectTrackRunsToItsStop(system.duration, duration - tracks["systemAudio"]["offset"].get<double>(), "system");
    // A sine at amplitude 0.5 has an RMS of about 0.35, roughly -9 dB, while silence reads -91, so
    // -40 separates sound from none.
    EXPECT_GT(meanVolume(*desktop, out / "system.m4a"), -40);

    Probe mic = probe(*desktop, out / "mic.m4a");
    EXPECT_EQ(mic.codec, "aac");
    EXPECT_EQ(mic.sampleRate, 48000);  // the source's own rate, within 16000...48000
    EXPECT_EQ(mic.channels, 2);
    expectTrackRunsToItsStop(mic.duration, duration - tracks["mic"]["offset"].get<double>(), "mic");
    EXPECT_GT(meanVolume(*desktop, out / "mic.m4a"), -40);

    Probe webcam = probe(*desktop, out / "webcam.mp4");
    EXPECT_EQ(webcam.codec, "h264");
    EXPECT_EQ(webcam.width, tracks["webcam"]["width"].get<int>());
    EXPECT_EQ(webcam.height, tracks["webcam"]["height"].get<int>());
    // Both files are tagged with what their pictures were converted with:
    // BT.601 coefficients, the screen in full range, the camera in video range.
    EXPECT_EQ(screen.colourMatrix, "smpte170m");
    EXPECT_EQ(screen.colourRange, "pc");
    EXPECT_EQ(webcam.colourMatrix, "smpte170m");
    EXPECT_EQ(webcam.colourRange, "tv");
    EXPECT_EQ(webcam.width, 1280);
    expectTrackRunsToItsStop(webcam.duration, duration - tracks["webcam"]["offset"].get<double>(), "webcam");
    ASSERT_TRUE(manifest.contains("webcamPosition"));
    // x is read as a value between 0 and 1; the check keeps the bubble off the outer tenth on
    // either side.
    EXPECT_GE(manifest["webcamPosition"]["x"].get<double>(), 0.1);
    EXPECT_LE(manifest["webcamPosition"]["x"].get<double>(), 0.9);

    // The input made during the recording, in time order.
    json events = readJson(out / "events.json");
    std::vector<std::string> kinds;
    // Starts below any t, so the first event passes whatever its time. Each later t must not be
    // earlier than the one before.
    double last = -1;
    for (const auto& e : events) {
        kinds.push_back(e["type"]);
        EXPECT_GE(e["t"].get<double>(), last);
        last = e["t"];
    }
    auto has = [&](const std::function<bool(const json&)>& test) {
        return std::any_of(events.begin(), events.end(), test);
    };
    EXPECT_TRUE(has([](const json& e) {
        // The mousemove to 400,300 came before the click, so the left "down" must carry those
        // coordinates. nlohmann compares an integer and 400.0 by value.
        return e["type"] == "down" && e["button"] == "left" && e["x"] == 400.0 && e["y"] == 300.0;
    })) << events.dump();
    EXPECT_TRUE(has([](const json& e) { return e["type"] == "down" && e["button"] == "other"; }));
    EXPECT_TRUE(has([](const json& e) { return e["type"] == "key" && e["shortcut"] == true; }));
    EXPECT_TRUE(has([](const json& e) { return e["type"] == "scroll" && e.contains("dy"); }));
    // The same mousemove must also appear as a "move" event.
    EXPECT_TRUE(has([](const json& e) { return e["type"] == "move" && e["x"] == 400.0; }));
}

TEST_F(RecordTest, WindowRecordingNamesAndFramesTheWindow) {
    startDesktop({});
    TestWindow window = desktop->openWindow({"--title", "Report", "--class", "editor.Editor", "--size", "640x480",
                                             "--pos", "200,150", "--color", "3366cc"});
    json config = {{"outputDir", out.string()},
                   {"source", {{"kind", "window"}, {"windowId", window.id}}},
                   {"systemAudio", false}};
    // With systemAudio false and no mic or camera in the config, only the screen track is
    // expected, as checked at the end.
    Recording r = record(*desktop, config, 1.0);
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    json manifest = readJson(out / "manifest.json");
    EXPECT_EQ(manifest["source"]["kind"], "window");
    // The expected name joins the last part of the class "editor.Editor" and the title with an em
    // dash.
    EXPECT_EQ(manifest["source"]["name"], "Editor \u2014 Report");
    const json& frame = manifest["source"]["frame"];
    // The window manager's frame holds the 640x480 client.
    EXPECT_GE(frame["width"].get<double>(), 640);
    EXPECT_GE(frame["height"].get<double>(), 480);
    Probe screen = probe(*desktop, out / "screen.mp4");
    // The video size is the frame size rounded down to even: a 645 by 503 frame gives 644 by 502.
    EXPECT_EQ(screen.width, int(frame["width"].get<double>()) / 2 * 2);
    EXPECT_EQ(screen.height, int(frame["height"].get<double>()) / 2 * 2);
    EXPECT_EQ(manifest["tracks"].size(), 1u);
}

TEST_F(RecordTest, AreaHalfOffItsDisplayRecordsTheOnScreenHalf) {
    startDesktop({});
    uint32_t display = firstDisplay(*desktop);
    json config = {{"outputDir", out.string()},
                   {"source",
                    {{"kind", "area"},
                     {"displayId", display},
                     {"rect", {{"x", 1720}, {"y", 100}, {"width", 400}, {"height", 300}}}}},
                   {"systemAudio", false}};
    Recording r = record(*desktop, config, 1.0);
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    json manifest = readJson(out / "manifest.json");
    // The 400-wide rect at x 1720 is cut to 200 wide, which is the part that ends at x 1920, and y
    // and height are kept.
    EXPECT_EQ(manifest["source"]["frame"], (json{{"x", 1720.0}, {"y", 100.0}, {"width", 200.0}, {"height", 300.0}}));
    Probe screen = probe(*desktop, out / "screen.mp4");
    EXPECT_EQ(screen.width, 200);
    EXPECT_EQ(screen.height, 300);
    // The "started" line reports the clipped width too, not the requested 400.
    EXPECT_EQ(r.started["width"], 200);
}

// Without Composite the content query answers nothing, so the recording goes
// through the fallback path: a window is recorded as its area, without sound.
TEST_F(RecordTest, FallbackPathWithoutComposite) {
    DesktopOptions options;
    // Turns off Composite on the test desktop; the camera is also off, so the config asks for
    // none.
    options.composite = false;
    options.camera = false;
    startDesktop(options);
    TestWindow window = desktop->openWindow({"--title", "Plain", "--size", "400x300", "--pos", "100,100"});
    json config = {{"outputDir", out.string()},
                   {"source", {{"kind", "window"}, {"windowId", window.id}}},
                   {"systemAudio", true}};
    // systemAudio is requested here, yet the run is expected to go on without it and to warn
    // instead.
    Recording r = record(*desktop, config, 1.0);
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    // Both warnings are expected exactly, in this order, with no others.
    EXPECT_EQ(r.warnings, (std::vector<std::string>{
                              "Recording the window's area of the screen, so anything on top of it will show.",
                              "System audio isn't available on this computer right now, so this recording has no "
                              "computer sound."}));
    // The choice of path is reported only on stderr.
    EXPECT_NE(r.result.err.find("fallback capture path"), std::string::npos);
    json manifest = readJson(out / "manifest.json");
    EXPECT_EQ(manifest["source"]["name"], "Window");
    EXPECT_FALSE(manifest["tracks"].contains("systemAudio"));
    EXPECT_FALSE(fs::exists(out / "system.m4a"));
    Probe screen = probe(*desktop, out / "screen.mp4");
    EXPECT_EQ(screen.codec, "h264");
    EXPECT_EQ(screen.width, manifest["tracks"]["screen"]["width"].get<int>());
    EXPECT_GT(screen.duration, 0.5);
}

// The pointer never shows in the video, on either capture path: with the
// pointer held over a flat window, every decoded pixel of the recorded area
// is the window's colour.
class PointerTest : public RecordTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PointerTest, PointerOverAFlatWindowIsNotRecorded) {
    // The parameter picks the path: true runs with Composite, false runs the fallback.
    DesktopOptions options;
    options.composite = GetParam();
    options.sound = false;
    options.camera = false;
    startDesktop(options);
    const unsigned colour = 0x3366cc;
    // The window covers x 200 to 840 and y 150 to 630, so the area at 320..640 by 280..480 lies
    // wholly on its colour.
    desktop->openWindow({"--title", "Flat", "--size", "640x480", "--pos", "200,150", "--color", "3366cc"});
    const int width = 320, height = 200;
    json config = {{"outputDir", out.string()},
                   {"source",
                    {{"kind", "area"},
                     {"displayId", firstDisplay(*desktop)},
                     {"rect", {{"x", 320}, {"y", 280}, {"width", width}, {"height", height}}}}},
                   {"systemAudio", false}};
    // Moves to the middle of the area and back and forth across it, so the
    // server draws the pointer at several places while frames are taken.
    Recording r = record(*desktop, config, 1.0, [&] {
        // x positions from 400 to 560 at y 380 all fall inside the area. The trailing "sleep 0.1"
        // lets frames be taken between moves.
        for (const char* x : {"480", "400", "560", "480"})
            desktop->run({"xdotool", "mousemove", x, "380", "sleep", "0.1"});
    });
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    // The raw frames go into the output directory; -y lets ffmpeg overwrite an existing file.
    const std::string raw = (out / "frames.rgb").string();
    auto decoded = desktop->run({"ffmpeg", "-v", "error", "-y", "-i", (out / "screen.mp4").string(), "-f", "rawvideo",
                                 "-pix_fmt", "rgb24", raw});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    std::ifstream file(raw, std::ios::binary);
    std::vector<unsigned char> pixels((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // One frame is 320 × 200 × 3 = 192000 bytes of rgb24; decoded output must be a whole number of
    // these.
    const size_t frameBytes = size_t(width) * height * 3;
    // The stream path sends a frame only when the picture changed (the pointer
    // is no change), the fallback path every frame.
    ASSERT_GE(pixels.size(), frameBytes) << "no frame";
    ASSERT_EQ(pixels.size() % frameBytes, 0u);
    // Flat colour survives H.264 within a few levels; a pointer is black and white.
    constexpr int kTolerance = 16;
    size_t off = 0;
    // Walks every pixel of every frame. A pixel counts as off when any channel strays more than 16
    // from 0x3366cc, that is from 51, 102 and 204.
    for (size_t i = 0; i < pixels.size(); i += 3) {
        int r8 = pixels[i], g8 = pixels[i + 1], b8 = pixels[i + 2];
        if (std::abs(r8 - int(colour >> 16 & 0xff)) > kTolerance || std::abs(g8 - int(colour >> 8 & 0xff)) > kTolerance ||
            std::abs(b8 - int(colour & 0xff)) > kTolerance)
            ++off;
    }
    EXPECT_EQ(off, 0u) << "pixels unlike the window in " << pixels.size() / frameBytes << " frames";
}

// Names the two instances after the path each one exercises.
INSTANTIATE_TEST_SUITE_P(BothPaths, PointerTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Composite" : "Fallback"; });

TEST_F(RecordTest, ClosingStandardInputStopsTheRecording) {
    DesktopOptions options;
    options.sound = false;
    options.camera = false;
    startDesktop(options);
    json config = {{"outputDir", out.string()},
                   {"source", {{"kind", "display"}, {"displayId", firstDisplay(*desktop)}}},
                   {"systemAudio", false}};
    // Ends the run by closing stdin instead of writing "stop"; the recording must still finish
    // with "stopped" and a manifest.
    Recording r = record(*desktop, config, 0.5, {}, /*closeInput=*/true);
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    EXPECT_EQ(r.last.value("type", ""), "stopped");
    EXPECT_TRUE(fs::exists(out / "manifest.json"));
}

// Bad sources and an unwritable directory: one "error" line, status 1.
// A recorded display that goes away ends the recording as a stop would, with
// a warning that says why and every file finished.
TEST_F(RecordTest, DisplayThatGoesAwayEndsTheRecordingWithAWarning) {
    DesktopOptions options;
    // One 2560-wide screen split into two monitors; the test records the second entry, then
    // removes the monitor named RIGHT.
    options.width = 2560;
    options.height = 720;
    options.twoMonitors = true;
    options.camera = false;
    startDesktop(options);
    json sources = parse(desktop->run({quillBinary(), "list-sources"}).out);
    ASSERT_EQ(sources["displays"].size(), 2u) << sources.dump();
    json config = {{"outputDir", out.string()},
                   {"source", {{"kind", "display"}, {"displayId", sources["displays"][1]["id"]}}},
                   {"systemAudio", true}};
    QuillProcess quill(desktop.get(), {"record", config.dump()});
    ASSERT_FALSE(quill.waitFor("started", 40).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Removes the recorded monitor while recording, without ending the binary.
    ProcessResult removed = desktop->run({"xrandr", "--delmonitor", "RIGHT"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    // No stop is sent: the recording ends by itself.
    EXPECT_FALSE(quill.waitFor("stopped", 20).empty());
    ProcessResult result = quill.finish(30);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> warnings;
    for (const auto& line : quill.lines())
        if (json j = parse(line); j.value("type", "") == "warning") warnings.push_back(j.value("message", ""));
    // Exactly one warning is expected, and it must be this one.
    EXPECT_EQ(warnings, std::vector<std::string>{"Capture stopped: the display was disconnected"});
    json manifest = readJson(out / "manifest.json");
    EXPECT_TRUE(manifest["tracks"].contains("screen"));
    Probe screen = probe(*desktop, out / "screen.mp4");
    EXPECT_EQ(screen.codec, "h264");
    EXPECT_GT(screen.duration, 0.3);
    // The system audio track must also be finished and decodable, not only the screen.
    ASSERT_TRUE(manifest["tracks"].contains("systemAudio")) << manifest.dump(2);
    EXPECT_EQ(probe(*desktop, out / "system.m4a").codec, "aac");
}

TEST_F(RecordTest, ErrorsEndWithOneErrorLine) {
    DesktopOptions options;
    options.sound = false;
    options.camera = false;
    startDesktop(options);
    uint32_t display = firstDisplay(*desktop);
    struct Case {
        json source;
        std::string outputDir;
        // A trailing "*" turns the text before it into a required prefix, for messages whose end
        // varies.
        std::string message;  // exact, or a prefix when it ends with "*"
    };
    const std::vector<Case> cases = {
        {{{"kind", "screen"}, {"displayId", display}}, out.string(), "unknown source kind screen"},
        {{{"kind", "display"}, {"displayId", 12345}}, out.string(), "Capture source not found: display 12345"},
        {{{"kind", "area"}, {"displayId", display}, {"rect", {{"x", 5000}, {"y", 0}, {"width", 100}, {"height", 100}}}},
         out.string(), "Capture source not found: area outside display"},
        {{{"kind", "display"}, {"displayId", display}}, "/proc/quill-nowhere/rec", "cannot create the output directory*"},
    };
    for (const auto& c : cases) {
        json config = {{"outputDir", c.outputDir}, {"source", c.source}, {"systemAudio", false}};
        // Each case runs the binary directly and waits for it to exit, since it should end without
        // being sent a stop.
        ProcessResult result = desktop->run({quillBinary(), "record", config.dump()}, "", 60);
        EXPECT_EQ(result.status, 1) << result.out;
        std::vector<json> lines;
        std::istringstream text(result.out);
        for (std::string line; std::getline(text, line);) lines.push_back(parse(line));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["type"], "error");
        std::string message = lines.back().value("message", "");
        // rfind(prefix, 0) returns 0 only when message starts with the prefix.
        if (c.message.back() == '*')
            EXPECT_EQ(message.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << message;
        else
            EXPECT_EQ(message, c.message);
        // Exactly one "error" line, and it must be the last.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const json& j) { return j["type"] == "error"; }), 1);
        // Every case shares out, so a manifest left by any case would also fail every later one.
        EXPECT_FALSE(fs::exists(out / "manifest.json"));
    }
}

}  // namespace
}  // namespace quill::test
