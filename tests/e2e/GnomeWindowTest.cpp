// The real binary on a private GNOME desktop (scripts/gnome-desktop): a window
// the person chooses in the Screen Share dialog, followed as it is resized and
// ended when it is closed; and the pointer's positions from the cast's cursor
// metadata, against places mutter's remote-desktop API put it.
#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/DesktopTest.h"
#include "support/GnomeTestDesktop.h"
#include "support/JsonLine.h"

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json readJson(const fs::path& path) {
    std::ifstream file(path);
    return json::parse(file);
}

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A line of the type whose message holds the text ("" for any).
bool hasLine(const std::vector<std::string>& lines, const std::string& type, const std::string& text) {
    for (const auto& line : lines) {
        json j = parse(line);
        if (j.is_object() && j.value("type", "") == type && j.value("message", "").find(text) != std::string::npos)
            return true;
    }
    return false;
}

struct Rgb {
    int r = -1, g = -1, b = -1;
};

// The colour of one pixel of the video's frame number `index`.
Rgb pixelAt(const GnomeTestDesktop& desktop, const fs::path& file, int index, int x, int y) {
    auto result = desktop.run({"ffmpeg", "-v", "error", "-i", file.string(), "-vf",
                               "select=eq(n\\," + std::to_string(index) + "),crop=2:2:" + std::to_string(x) + ":" +
                                   std::to_string(y),
                               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (result.out.size() < 3) {
        ADD_FAILURE() << "cannot decode frame " << index << " of " << file << ": " << result.err;
        return {};
    }
    auto byte = [&](size_t i) { return int(static_cast<unsigned char>(result.out[i])); };
    return {byte(0), byte(1), byte(2)};
}

// A saturated colour loses some to H.264 and 4:2:0.
constexpr int kTolerance = 24;

void expectColour(const Rgb& seen, const Rgb& want, const std::string& where) {
    EXPECT_NEAR(seen.r, want.r, kTolerance) << where;
    EXPECT_NEAR(seen.g, want.g, kTolerance) << where;
    EXPECT_NEAR(seen.b, want.b, kTolerance) << where;
}

bool isBlack(const Rgb& c) { return c.r >= 0 && c.r < 24 && c.g < 24 && c.b < 24; }

int videoFrames(const GnomeTestDesktop& desktop, const fs::path& file) {
    auto result = desktop.run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", file.string()});
    return std::atoi(result.out.c_str());
}

// Three windows; the person shares the middle one. It fills the video at its
// size, is fitted with bars once resized narrower, and closing it ends the
// recording as a recorder that cannot go on: a warning, finished files.
void recordAWindowChosenAmongThree(GnomeTestDesktop* desktop) {
    const Rgb green{0x33, 0xaa, 0x55};  // the chosen one's; the others are red and blue
    desktop->openWindow({"--title", "Quill Alpha", "--colour", "#cc3333", "--size", "700x450"});
    pid_t beta = desktop->openWindow(
        {"--title", "Quill Beta", "--colour", "#33aa55", "--size", "640x400", "--resize", "320x400"});
    desktop->openWindow({"--title", "Quill Gamma", "--colour", "#3355cc", "--size", "600x420"});
    desktop->spawn({gnomeTool("gnome-consent"), "share", "--window", "Quill Beta", "--timeout", "60"});

    const fs::path directory = desktop->tempPath("window");
    json config = {{"outputDir", directory.string()}, {"source", {{"kind", "window"}}}, {"systemAudio", false}};
    QuillProcess quill(desktop->environment(), {"record", config.dump()});
    json started = parse(quill.waitFor("started", 60));
    ASSERT_TRUE(started.is_object()) << quill.finish(10).err;
    pause(1.0);
    ASSERT_EQ(::kill(beta, SIGUSR1), 0);  // 320x400 now
    pause(1.5);
    desktop->stop(beta);
    std::string warning = quill.waitFor("warning", 15);
    EXPECT_NE(warning.find("Capture stopped: the window was closed or is no longer shared"), std::string::npos)
        << warning;
    quill.write("stop\n");
    ProcessResult end = quill.finish(30);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_TRUE(hasLine(quill.lines(), "stopped", "")) << end.out;

    // The window's size (the client's shadow included), in the video and the manifest.
    const int width = started["width"], height = started["height"];
    EXPECT_GT(width, 640);
    EXPECT_LT(width, 760);
    EXPECT_GT(height, 400);
    EXPECT_LT(height, 540);
    json manifest = readJson(directory / "manifest.json");
    EXPECT_EQ(manifest["source"]["kind"], "window");
    EXPECT_EQ(manifest["source"]["name"], "Window");
    EXPECT_EQ(manifest["source"]["frame"]["x"], 0.0);
    EXPECT_EQ(manifest["source"]["frame"]["y"], 0.0);
    EXPECT_NEAR(manifest["source"]["frame"]["width"].get<double>(), width, 1.0);
    EXPECT_NEAR(manifest["source"]["frame"]["height"].get<double>(), height, 1.0);
    EXPECT_EQ(manifest["tracks"]["screen"]["width"], width);
    const fs::path file = directory / "screen.mp4";
    const int frames = videoFrames(*desktop, file);
    ASSERT_GT(frames, 1);

    // At first the chosen window fills the video: its colour from a fifth of
    // the width on (left of that is its shadow), not the other windows'.
    const int side = width / 5, middle = height / 2;
    expectColour(pixelAt(*desktop, file, 0, width / 2, middle), green, "the chosen window");
    expectColour(pixelAt(*desktop, file, 0, side, middle), green, "the chosen window, left part");
    // Half as wide at the same height: scaled by one, centred, bars beside it.
    Rgb bar = pixelAt(*desktop, file, frames - 1, side, middle);
    EXPECT_TRUE(isBlack(bar)) << "a bar left of the narrowed window: " << bar.r << "," << bar.g << "," << bar.b;
    expectColour(pixelAt(*desktop, file, frames - 1, width / 2, middle), green, "the narrowed window");
}

// The pointer put at known places by mutter's remote-desktop API: each place
// is a "move" in display points, in order, soon after it was made.
void recordThePointerAtKnownPlaces(GnomeTestDesktop* desktop) {
    auto displays = parse(desktop->run({quillBinary(), "list-sources"}).out);
    ASSERT_TRUE(displays.is_object() && displays["displays"].size() == 1) << displays;
    const json display = displays["displays"][0];

    const fs::path directory = desktop->tempPath("pointer");
    json config = {{"outputDir", directory.string()},
                   {"source", {{"kind", "display"}, {"displayId", display["id"]}}},
                   {"systemAudio", false},
                   {"restoreToken", rememberedToken()}};
    QuillProcess quill(desktop->environment(), {"record", config.dump()});
    json started = parse(quill.waitFor("started", 30));
    ASSERT_TRUE(started.is_object()) << quill.finish(10).err;
    const std::vector<std::pair<double, double>> places = {{100, 200}, {640, 360}, {1200, 650}, {7, 5}};
    std::vector<std::string> argv = {gnomeTool("gnome-pointer"), "--rest", "0.6"};
    for (auto [x, y] : places) argv.push_back(std::to_string(int(x)) + "," + std::to_string(int(y)));
    ProcessResult moved = desktop->run(argv);
    ASSERT_EQ(moved.status, 0) << moved.err;
    quill.write("stop\n");
    ProcessResult end = quill.finish(30);
    ASSERT_EQ(end.status, 0) << end.err;
    EXPECT_TRUE(hasLine(quill.lines(), "warning", "Clicks, keys and scrolls aren't recorded on this desktop; the "
                                                  "pointer's position is."));

    // When each move was made (host clock), from the tool's "at X Y T" lines.
    std::vector<double> madeAt;
    std::istringstream said(moved.out);
    for (std::string word; said >> word;) {
        double x = 0, y = 0, t = 0;
        said >> x >> y >> t;
        madeAt.push_back(t);
    }
    ASSERT_EQ(madeAt.size(), places.size()) << moved.out;

    const json manifest = readJson(directory / "manifest.json");
    const double sessionStart = manifest["sessionStart"];
    const json events = readJson(directory / "events.json");
    size_t next = 0;  // the place looked for
    double lastT = -1;
    for (const json& e : events) {
        ASSERT_EQ(e["type"], "move") << e;
        EXPECT_GE(e["t"].get<double>(), lastT) << "in time order";
        lastT = e["t"];
        if (next < places.size() && std::abs(e["x"].get<double>() - places[next].first) < 0.5 &&
            std::abs(e["y"].get<double>() - places[next].second) < 0.5) {
            // Seen once it was made (the poller reads the position the cast's
            // newest frame gave).
            EXPECT_GE(e["t"].get<double>(), madeAt[next] - sessionStart - 0.01) << e;
            ++next;
        }
    }
    EXPECT_EQ(next, places.size()) << "places found in order: " << next << "\n" << events.dump();
}

// One desktop for both (starting GNOME Shell is the slow part); its
// permission store remembers a screen, so the pointer needs no dialog.
TEST(GnomeWindowTest, AWindowChosenInTheDialogAndThePointerFromTheCursorMetadata) {
    if (!requireTools(gnomeDesktopTools())) GTEST_SKIP() << "GNOME desktop tools missing";
    GnomeDesktopOptions options;
    options.remembered = true;
    options.sound = false;
    GnomeTestDesktop desktop(options);
    {
        SCOPED_TRACE("the pointer at known places");
        recordThePointerAtKnownPlaces(&desktop);
    }
    {
        SCOPED_TRACE("a window chosen among three");
        recordAWindowChosenAmongThree(&desktop);
    }
}

}  // namespace
}  // namespace quill::test
