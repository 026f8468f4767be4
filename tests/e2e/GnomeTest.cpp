// The real binary on a private headless GNOME Shell desktop (scripts/gnome-desktop),
// where the screen-cast portal asks the person in GNOME's own "Screen Share" dialog
// (answered by tests/tools/gnome-consent): the person's time in the dialog, their
// refusal, the host stopping while the dialog is open, the restore token, a portal
// backend that restarts, and sound, microphone and camera beside the screen. Each
// test shares one desktop between its checks: a GNOME start costs seconds.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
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
using Clock = std::chrono::steady_clock;

constexpr const char* kDeclined =
    "{\"message\":\"Screen Recording permission is not active (the screen-sharing request was declined).\","
    "\"type\":\"error\"}";

json readJson(const fs::path& path) {
    std::ifstream file(path);
    return json::parse(file, nullptr, false);
}

std::vector<std::string> progressSteps(const std::vector<std::string>& lines) {
    std::vector<std::string> steps;
    for (const auto& line : lines) {
        json j = parse(line);
        if (j.is_object() && j.value("type", "") == "progress") steps.push_back(j.value("step", ""));
    }
    return steps;
}

bool hasStep(const std::vector<std::string>& lines, const std::string& step) {
    auto steps = progressSteps(lines);
    return std::find(steps.begin(), steps.end(), step) != steps.end();
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
}

uint32_t onlyDisplay(const GnomeTestDesktop& desktop) {
    auto result = desktop.run({quillBinary(), "list-sources"});
    json listing = parse(result.out);
    if (result.status != 0 || !listing.is_object() || listing["displays"].size() != 1) {
        ADD_FAILURE() << "list-sources: " << result.out << result.err;
        return 0;
    }
    return listing["displays"][0]["id"].get<uint32_t>();
}

json displayConfig(const GnomeTestDesktop& desktop, const std::string& name, json more = json::object()) {
    more["outputDir"] = desktop.tempPath(name);
    more["source"] = {{"kind", "display"}, {"displayId", onlyDisplay(desktop)}};
    if (!more.contains("systemAudio")) more["systemAudio"] = false;
    return more;
}

// A recording that the test stops once it started and `seconds` passed.
struct Recording {
    std::vector<std::string> lines;
    ProcessResult end;
    json started;
    fs::path directory;
};

Recording record(const GnomeTestDesktop& desktop, const json& config, double seconds, double startLimit = 30) {
    Recording r;
    r.directory = config["outputDir"].get<std::string>();
    QuillProcess quill(desktop.environment(), {"record", config.dump()});
    std::string started = quill.waitFor("started", startLimit);
    r.started = parse(started);
    if (!started.empty()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        quill.write("stop\n");
    }
    r.end = quill.finish(60);
    r.lines = quill.lines();
    return r;
}

// The person, in the background: gnome-consent with these arguments.
std::future<ProcessResult> person(const GnomeTestDesktop& desktop, std::vector<std::string> args) {
    args.insert(args.begin(), gnomeTool("gnome-consent"));
    return std::async(std::launch::async, [&desktop, args] { return desktop.run(args, "", 90); });
}

int frameCount(const GnomeTestDesktop& desktop, const fs::path& file) {
    auto result = desktop.run({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                               "-of", "csv=p=0", file.string()});
    return std::atoi(result.out.c_str());
}

// An RGB picture: decoded from a recording, or GNOME's own screenshot.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    const unsigned char* at(int x, int y) const {
        return reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y) * size_t(width) + size_t(x)) * 3;
    }
};

Picture lastFrame(const GnomeTestDesktop& desktop, const fs::path& file, int width, int height) {
    auto result = desktop.run({"ffmpeg", "-v", "error", "-sseof", "-0.5", "-i", file.string(), "-frames:v", "1", "-f",
                               "rawvideo", "-pix_fmt", "rgb24", "-"});
    Picture p{width, height, result.out};
    if (p.rgb.size() != size_t(width) * size_t(height) * 3) {
        ADD_FAILURE() << "cannot decode " << file << ": " << result.err;
        return {};
    }
    return p;
}

Picture screenshot(const GnomeTestDesktop& desktop) {
    const std::string path = desktop.tempPath("screenshot.ppm");
    auto result = desktop.run({gnomeTool("gnome-screenshot"), path});
    if (result.status != 0) {
        ADD_FAILURE() << "gnome-screenshot: " << result.err;
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    Picture p;
    file >> magic >> p.width >> p.height >> maxValue;
    file.get();
    p.rgb.assign(std::istreambuf_iterator<char>(file), {});
    if (magic != "P6" || p.rgb.size() != size_t(p.width) * size_t(p.height) * 3) ADD_FAILURE() << "a bad screenshot";
    return p;
}

// H.264 at 4:2:0 keeps flat colours within a few levels; edges (text, the
// window's shadow) blur, so a few points of the grid may miss.
constexpr int kTolerance = 24;
constexpr double kMatchingShare = 0.9;

void expectSamePicture(const Picture& seen, const Picture& shown) {
    ASSERT_EQ(seen.width, shown.width);
    ASSERT_EQ(seen.height, shown.height);
    int points = 0, matching = 0;
    for (int gy = 0; gy < 9; ++gy)
        for (int gx = 0; gx < 16; ++gx) {
            int x = (2 * gx + 1) * seen.width / 32, y = (2 * gy + 1) * seen.height / 18;
            const unsigned char *a = seen.at(x, y), *b = shown.at(x, y);
            ++points;
            if (std::abs(a[0] - b[0]) <= kTolerance && std::abs(a[1] - b[1]) <= kTolerance &&
                std::abs(a[2] - b[2]) <= kTolerance)
                ++matching;
        }
    EXPECT_GE(matching, int(kMatchingShare * points)) << matching << " of " << points << " points match GNOME's picture";
}

class GnomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!requireTools(gnomeDesktopTools())) GTEST_SKIP() << "GNOME desktop tools missing";
    }
};

// The dialog, as a person meets it, on one desktop: the host stopping while
// it is open (the dialog closes, the backend lives, nothing is left), the
// person cancelling, the person taking 10 s to choose (the picture is what
// GNOME shows), and the token of that choice skipping the dialog next time.
TEST_F(GnomeTest, ThePersonsChoiceInTheDialog) {
    GnomeDesktopOptions options;
    options.sound = false;
    GnomeTestDesktop desktop(options);
    desktop.openWindow({"--title", "Quill Red", "--colour", "#cc3333", "--size", "500x300"});
    // GNOME casts a frame only when the screen changes: a small window that changes keeps frames coming.
    desktop.openWindow({"--title", "Quill Ticker", "--ticking", "--size", "200x120"});

    {
        SCOPED_TRACE("stop while the dialog is open");
        json config = displayConfig(desktop, "stopped");
        QuillProcess quill(desktop.environment(), {"record", config.dump()});
        for (std::string line; (line = quill.readLine(30)) != "";)
            if (parse(line).value("step", "") == "choice") break;
        EXPECT_EQ(desktop.run({gnomeTool("gnome-consent"), "wait-open"}).status, 0);
        quill.write("stop\n");
        auto end = quill.finish(30);
        EXPECT_EQ(end.status, 1) << end.err;
        EXPECT_TRUE(contains(quill.lines(), kDeclined)) << end.out;
        EXPECT_TRUE(hasStep(quill.lines(), "choice"));
        EXPECT_FALSE(fs::exists(config["outputDir"].get<std::string>())) << "nothing is left behind";
        // The request withdrawn closes the dialog. (GNOME's backend 43.1 falls over doing so; the bus starts it
        // again for the next recording, below.)
        EXPECT_EQ(desktop.run({gnomeTool("gnome-consent"), "wait-closed", "--timeout", "10"}).status, 0)
            << "the dialog closes";
    }
    {
        SCOPED_TRACE("the person cancels");
        auto answer = person(desktop, {"cancel"});
        json config = displayConfig(desktop, "cancelled");
        // Standard input stays open: its end would be the host stopping.
        QuillProcess quill(desktop.environment(), {"record", config.dump()});
        auto end = quill.finish(60);
        auto answered = answer.get();
        EXPECT_EQ(answered.status, 0) << answered.err;
        EXPECT_EQ(end.status, 1) << end.err;
        EXPECT_TRUE(contains(quill.lines(), kDeclined)) << end.out;
        EXPECT_FALSE(fs::exists(config["outputDir"].get<std::string>()));
    }
    std::string token;
    {
        SCOPED_TRACE("the person takes 10 s to choose");
        auto answer = person(desktop, {"share", "--after", "10"});
        auto began = Clock::now();
        Recording r = record(desktop, displayConfig(desktop, "chosen"), 1.5, 60);
        double waited = std::chrono::duration<double>(Clock::now() - began).count();
        auto answered = answer.get();
        EXPECT_EQ(answered.status, 0) << answered.err;
        ASSERT_EQ(r.end.status, 0) << r.end.err;
        EXPECT_GT(waited, 10.0);
        EXPECT_TRUE(hasStep(r.lines, "choice"));
        EXPECT_EQ(r.started.value("width", 0), 1280);
        EXPECT_EQ(r.started.value("height", 0), 720);
        ASSERT_TRUE(r.started.contains("restoreToken")) << r.started.dump();
        token = r.started["restoreToken"];
        json manifest = readJson(r.directory / "manifest.json");
        EXPECT_EQ(manifest["source"]["name"], "Meta-0") << manifest.dump();
        EXPECT_GE(frameCount(desktop, r.directory / "screen.mp4"), 1);
        expectSamePicture(lastFrame(desktop, r.directory / "screen.mp4", 1280, 720), screenshot(desktop));
    }
    {
        SCOPED_TRACE("the token skips the dialog");
        Recording r = record(desktop, displayConfig(desktop, "restored", {{"restoreToken", token}}), 1.0);
        ASSERT_EQ(r.end.status, 0) << r.end.err;
        EXPECT_FALSE(hasStep(r.lines, "choice"));
        EXPECT_TRUE(r.started.contains("restoreToken")) << r.started.dump();
        EXPECT_GE(frameCount(desktop, r.directory / "screen.mp4"), 1);
    }
}

// With a remembered permission, on one desktop: screen access and the
// listing, a recording with system sound, microphone and camera beside the
// screen and no dialog, and a portal backend that died just before a
// recording (the bus starts it again; where it answers before it is back,
// the helper waits for it and asks once more) not costing the recording.
TEST_F(GnomeTest, RememberedPermissionDevicesAndABackendThatRestarts) {
    GnomeDesktopOptions options;
    options.remembered = true;
    GnomeTestDesktop desktop(options);

    auto access = desktop.run({quillBinary(), "screen-access"});
    EXPECT_EQ(access.out, "{\"screen\":true}\n") << access.err;
    auto listing = parse(desktop.run({quillBinary(), "list-sources"}).out);
    ASSERT_TRUE(listing.is_object());
    ASSERT_EQ(listing["displays"].size(), 1u) << listing.dump();
    EXPECT_EQ(listing["displays"][0]["name"], "Meta-0");
    EXPECT_EQ(listing["displays"][0]["frame"], (json{{"x", 0.0}, {"y", 0.0}, {"width", 1280.0}, {"height", 720.0}}));
    EXPECT_TRUE(listing["windows"].empty());

    {
        SCOPED_TRACE("sound, microphone and camera");
        desktop.openWindow({"--ticking"});
        Recording r = record(desktop,
                             displayConfig(desktop, "devices",
                                           {{"restoreToken", rememberedToken()},
                                            {"systemAudio", true},
                                            {"micId", "testmic"},
                                            {"cameraId", "testcam"}}),
                             2.0);
        ASSERT_EQ(r.end.status, 0) << r.end.err;
        EXPECT_FALSE(hasStep(r.lines, "choice"));
        EXPECT_EQ(r.started.value("restoreToken", ""), rememberedToken());
        json manifest = readJson(r.directory / "manifest.json");
        for (const char* track : {"screen", "systemAudio", "mic", "webcam"})
            EXPECT_TRUE(manifest["tracks"].contains(track)) << track << ": " << manifest.dump();
        EXPECT_EQ(manifest["source"]["name"], "Meta-0");
        EXPECT_GE(frameCount(desktop, r.directory / "screen.mp4"), 1);
        EXPECT_GE(frameCount(desktop, r.directory / "webcam.mp4"), 1);
    }
    {
        SCOPED_TRACE("the portal backend restarts");
        ASSERT_EQ(::kill(desktop.portalBackendPid(), SIGKILL), 0);
        Recording r = record(desktop, displayConfig(desktop, "restarted", {{"restoreToken", rememberedToken()}}), 1.0);
        ASSERT_EQ(r.end.status, 0) << r.end.err;
        EXPECT_FALSE(hasStep(r.lines, "choice"));
        EXPECT_GE(frameCount(desktop, r.directory / "screen.mp4"), 1);
    }
}

}  // namespace
}  // namespace quill::test
