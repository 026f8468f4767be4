// Pause and resume on the X11 test desktop: a recording with two pauses whose
// files run on without a gap, whose manifest lists both, from which a colour,
// a tone and a click made while paused are gone, and in which what came
// after a pause is placed right against the host clock by the manifest.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/HostClock.h"
#include "support/DesktopTest.h"
#include "support/JsonLine.h"

// Last: its macros (None, True) clash with names in the headers above.
#include <X11/Xlib.h>

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kFps = 30;
constexpr unsigned long kRed = 0xdd2222, kGreen = 0x22dd22, kBlue = 0x2222dd;

json readJson(const fs::path& path) {
    std::ifstream file(path);
    return json::parse(file);
}

void wait(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A window over the whole screen whose colour the test sets, each change on
// the screen once `show` returns; `show` returns the host time it was
// asked at.
class ColourWall {
public:
    explicit ColourWall(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
        if (!x_) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        Screen* screen = DefaultScreenOfDisplay(x_);
        window_ = XCreateWindow(x_, DefaultRootWindow(x_), 0, 0, unsigned(WidthOfScreen(screen)),
                                unsigned(HeightOfScreen(screen)), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(x_, window_);
        XSync(x_, False);
    }
    ~ColourWall() {
        if (x_) XCloseDisplay(x_);
    }
    ColourWall(const ColourWall&) = delete;
    ColourWall& operator=(const ColourWall&) = delete;
    bool open() const { return x_ != nullptr; }

    double show(unsigned long rgb) {
        const double asked = hostNow();
        XSetWindowBackground(x_, window_, rgb);
        XClearWindow(x_, window_);
        XSync(x_, False);
        return asked;
    }

private:
    Display* x_;
    Window window_ = 0;
};

// The pauses of a manifest, to place a file's time on the host clock.
struct TimeLine {
    double sessionStart = 0;
    std::vector<std::pair<double, double>> pauses;  // at, length

    explicit TimeLine(const json& manifest) : sessionStart(manifest["sessionStart"]) {
        for (const auto& p : manifest.value("pauses", json::array())) pauses.emplace_back(p["at"], p["length"]);
    }
    // The host time of a place on the recording's time line (seconds after the start).
    double host(double place) const {
        double left = 0;
        for (const auto& [at, length] : pauses)
            if (at <= place) left += length;
        return sessionStart + place + left;
    }
};

struct Frame {
    double time;
    unsigned long rgb;  // of the picture's middle
};

// Every frame's time (the file's own) and its middle's colour.
std::vector<Frame> decodeFrames(const TestDesktop& desktop, const fs::path& file) {
    auto times = desktop.run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "frame=best_effort_timestamp_time", "-of", "csv=p=0", file.string()});
    // The middle 64x64 pixels, away from the camera bubble, as one pixel.
    auto pictures = desktop.run({"ffmpeg", "-v", "error", "-i", file.string(), "-fps_mode", "passthrough", "-vf",
                                 "crop=64:64,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    std::vector<Frame> frames;
    std::istringstream lines(times.out);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        const size_t at = i++ * 3;
        if (at + 3 > pictures.out.size()) break;
        auto byte = [&](size_t k) { return (unsigned long)(static_cast<unsigned char>(pictures.out[at + k])); };
        frames.push_back({std::atof(line.c_str()), byte(0) << 16 | byte(1) << 8 | byte(2)});
    }
    return frames;
}

bool near(unsigned long seen, unsigned long want) {
    for (int shift : {16, 8, 0})
        if (std::abs(int(seen >> shift & 0xff) - int(want >> shift & 0xff)) > 40) return false;
    return true;
}

// The file times where sound starts after at least 0.1 s of quiet.
std::vector<double> soundOnsets(const TestDesktop& desktop, const fs::path& file) {
    // Cut on the file's own time stamps, so that the encoder's priming samples are not counted.
    auto raw = desktop.run({"ffmpeg", "-v", "error", "-copyts", "-i", file.string(), "-af", "atrim=start=0", "-ac",
                            "1", "-ar", "48000", "-f", "f32le", "-"});
    std::vector<double> onsets;
    double lastLoud = -1;
    for (size_t i = 0; i + 4 <= raw.out.size(); i += 4) {
        float v;
        std::memcpy(&v, raw.out.data() + i, 4);
        if (std::fabs(v) < 0.1f) continue;
        const double t = double(i / 4) / 48000;
        if (lastLoud < 0 || t - lastLoud > 0.1) onsets.push_back(t);
        lastLoud = t;
    }
    return onsets;
}

double duration(const TestDesktop& desktop, const fs::path& file) {
    auto result = desktop.run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                               file.string()});
    return std::atof(result.out.c_str());
}

class PauseTest : public DesktopTest {
protected:
    PauseTest() : DesktopTest(DesktopOptions{}, {"ffprobe", "ffmpeg", "xdotool", "pw-play", "sox"}) {}
};

TEST_F(PauseTest, TwoPausesAreCutFromEveryTrackAndWhatFollowsStaysOnTheHostClock) {
    TestDesktop desktop;
    ColourWall wall(desktop.display());
    ASSERT_TRUE(wall.open());
    wall.show(kRed);
    const std::string tone = desktop.tempPath("tone.wav");
    desktop.run({"sox", "-n", "-r", "48000", "-c", "2", tone, "synth", "0.25", "sine", "1000", "vol", "0.5"});
    // A tone into the sink and the microphone's feed at once; returns when
    // both have been played, with the host time they were asked at.
    auto playTone = [&] {
        const double asked = hostNow();
        pid_t sink = desktop.spawn({"pw-play", "--target", "testsink", tone});
        desktop.run({"pw-play", "--target", "micfeed", tone});
        desktop.stop(sink);  // reaps it; it ended with the other
        return asked;
    };
    json sources = parse(desktop.run({quillBinary(), "list-sources"}).out);
    const fs::path out = desktop.tempPath("rec");
    json config = {{"outputDir", out.string()},
                   {"source", {{"kind", "display"}, {"displayId", sources["displays"][0]["id"]}}},
                   {"systemAudio", true},
                   {"micId", "testmic"},
                   {"cameraId", "testcam"},
                   {"fps", kFps}};
    QuillProcess quill(&desktop, {"record", config.dump()});
    ASSERT_FALSE(quill.waitFor("started", 40).empty()) << quill.finish(30).err;
    const double started = hostNow();
    wait(0.5);

    const double blueShown = wall.show(kBlue);
    const double firstTone = playTone();
    desktop.run({"xdotool", "mousemove", "300", "200", "click", "1"});
    wait(0.3);  // the tone's tail through the graph
    quill.write("pause\n");
    ASSERT_FALSE(quill.waitFor("paused", 10).empty());
    // Made while paused: none of it may be in the files.
    wall.show(kGreen);
    playTone();
    desktop.run({"xdotool", "mousemove", "310", "210", "click", "3"});
    wait(0.3);
    wall.show(kBlue);
    wait(0.2);
    quill.write("resume\n");
    ASSERT_FALSE(quill.waitFor("resumed", 10).empty());
    wait(0.4);

    const double redShown = wall.show(kRed);
    const double secondTone = playTone();
    const double clicked = hostNow();
    desktop.run({"xdotool", "mousemove", "320", "220", "click", "1"});
    wait(0.3);
    quill.write("pause\n");
    ASSERT_FALSE(quill.waitFor("paused", 10).empty());
    quill.write("pause\n");  // changes nothing
    wait(0.6);
    quill.write("resume\n");
    ASSERT_FALSE(quill.waitFor("resumed", 10).empty());
    quill.write("resume\n");  // changes nothing
    wait(0.5);
    const double stopped = hostNow();
    quill.write("stop\n");
    ProcessResult end = quill.finish(60);
    ASSERT_EQ(end.status, 0) << end.out << end.err;
    int paused = 0, resumed = 0;
    for (const auto& line : quill.lines()) {
        const std::string type = parse(line).value("type", "");
        paused += type == "paused";
        resumed += type == "resumed";
        EXPECT_NE(type, "warning") << line;
    }
    EXPECT_EQ(paused, 2);
    EXPECT_EQ(resumed, 2);
    EXPECT_NE(end.err.find("\"pause\" while paused changes nothing"), std::string::npos) << end.err;
    EXPECT_NE(end.err.find("\"resume\" while not paused changes nothing"), std::string::npos);

    json manifest = readJson(out / "manifest.json");
    ASSERT_EQ(manifest["pauses"].size(), 2u) << manifest.dump();
    const TimeLine line(manifest);
    double paused_seconds = 0;
    for (const auto& [at, length] : line.pauses) {
        EXPECT_GT(length, 0.5);
        EXPECT_LT(length, 3.0);
        paused_seconds += length;
    }
    const double recorded = manifest["duration"];
    // The duration leaves the pauses out: with them it spans the recording.
    EXPECT_NEAR(recorded + paused_seconds, stopped - line.sessionStart, 0.3);
    EXPECT_GT(line.sessionStart, started - 5);

    // Every file runs on without a gap: as long as the recorded time.
    const json& tracks = manifest["tracks"];
    for (const auto& [key, file] : std::vector<std::pair<std::string, std::string>>{
             {"screen", "screen.mp4"}, {"systemAudio", "system.m4a"}, {"mic", "mic.m4a"}, {"webcam", "webcam.mp4"}}) {
        ASSERT_TRUE(tracks.contains(key)) << manifest.dump();
        const double expected = recorded - tracks[key]["offset"].get<double>();
        EXPECT_GT(duration(desktop, out / file), expected - 0.2) << file;
        EXPECT_LT(duration(desktop, out / file), expected + 1.2) << file;
    }

    // The picture: no green; blue and red where the host clock says they were shown.
    const double screenStart = tracks["screen"]["offset"];
    std::optional<double> blueAt, redAt;
    for (const Frame& frame : decodeFrames(desktop, out / "screen.mp4")) {
        EXPECT_FALSE(near(frame.rgb, kGreen)) << "a colour shown while paused at " << frame.time;
        const double host = line.host(screenStart + frame.time);
        if (!blueAt && near(frame.rgb, kBlue)) blueAt = host;
        if (!redAt && blueAt && near(frame.rgb, kRed)) redAt = host;
    }
    ASSERT_TRUE(blueAt && redAt);
    // A frame is taken at or after the change; within two frames of it.
    EXPECT_GT(*blueAt, blueShown - 0.005);
    EXPECT_LT(*blueAt, blueShown + 2.0 / kFps + 0.03);
    EXPECT_GT(*redAt, redShown - 0.005) << "the red after the first pause, placed through it";
    EXPECT_LT(*redAt, redShown + 2.0 / kFps + 0.03);

    // The sound: two tones, not the one played while paused; the second
    // follows the first by the host time between them, pauses left out.
    for (const auto& [key, file] :
         std::vector<std::pair<std::string, std::string>>{{"systemAudio", "system.m4a"}, {"mic", "mic.m4a"}}) {
        SCOPED_TRACE(file);
        const std::vector<double> onsets = soundOnsets(desktop, out / file);
        ASSERT_EQ(onsets.size(), 2u) << "tones at " << ::testing::PrintToString(onsets);
        const double start = tracks[key]["offset"];
        const double first = line.host(start + onsets[0]), second = line.host(start + onsets[1]);
        EXPECT_GT(first - firstTone, 0.0);
        EXPECT_LT(first - firstTone, 0.4) << "the player's start and the graph's latency";
        // Within what starting a player on a busy machine varies by.
        EXPECT_NEAR(second - first, secondTone - firstTone, 0.06);
    }

    // The input: the click while paused is gone, the one after it on the time line.
    std::vector<double> downs;
    for (const auto& e : readJson(out / "events.json"))
        if (e["type"] == "down") {
            EXPECT_EQ(e["button"], "left") << e.dump();
            downs.push_back(e["t"]);
        }
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_NEAR(line.host(downs[1]), clicked, 0.15);
}

}  // namespace
}  // namespace quill::test
