// The real binary on a private headless KDE Plasma desktop (KWin 5.27 and
// xdg-desktop-portal-kde, scripts/kde-desktop), with the person at the portal's
// "Screen Sharing" chooser played by tests/tools/kde-consent. Without a GPU,
// KWin's screen cast negotiates but never sends a frame (and asking it for a
// window crashes it), so what is checked here is everything up to the
// pictures: outputs, the handshake through the chooser, the person cancelling,
// taking their time or being interrupted by `stop`, restore tokens, and the
// plain error of a cast without frames.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/DesktopTest.h"
#include "support/JsonLine.h"
#include "support/KdeTestDesktop.h"

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kNoFrames =
    R"({"message":"No video frames were captured. Check that the display can be read.","type":"error"})";
const std::string kDeclined =
    R"({"message":"Screen Recording permission is not active (the screen-sharing request was declined).","type":"error"})";

// Time for the person at the chooser, and for a loaded machine.
constexpr double kChoiceTimeout = 90;

#define REQUIRE_KDE_TOOLS() \
    if (!requireTools(kdeDesktopTools())) GTEST_SKIP() << "KDE desktop tools missing"

bool hasStep(const std::vector<std::string>& lines, const std::string& step) {
    for (const auto& line : lines) {
        json j = parse(line);
        if (j.is_object() && j.value("type", "") == "progress" && j.value("step", "") == step) return true;
    }
    return false;
}

// The index of the first line equal to `text`, or -1.
long indexOf(const std::vector<std::string>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == text) return long(i);
    return -1;
}

long indexOfType(const std::vector<std::string>& lines, const std::string& type) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (parse(lines[i]).value("type", "") == type) return long(i);
    return -1;
}

// What a recording directory holds (empty when there is none).
std::vector<std::string> filesIn(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(directory, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

json recordConfig(const fs::path& directory, const json& source, const std::string& restoreToken = "") {
    json config = {{"outputDir", directory.string()}, {"source", source}, {"systemAudio", false}};
    if (!restoreToken.empty()) config["restoreToken"] = restoreToken;
    return config;
}

// A recording that comes to "started", runs a moment and is stopped.
struct Recording {
    json started;
    double secondsToStart = 0;
    ProcessResult end;
    std::vector<std::string> lines;
    fs::path directory;
};

Recording recordAndStop(const KdeTestDesktop& desktop, const std::string& name, const json& source,
                        const std::string& restoreToken = "") {
    Recording r;
    r.directory = desktop.tempPath(name);
    auto began = Clock::now();
    QuillProcess quill(desktop.environment(), {"record", recordConfig(r.directory, source, restoreToken).dump()});
    std::string started = quill.waitFor("started", kChoiceTimeout);
    r.secondsToStart = std::chrono::duration<double>(Clock::now() - began).count();
    r.started = parse(started);
    if (!started.empty()) {
        // Long enough for a cast that sends frames to send some.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        quill.write("stop\n");
    }
    r.end = quill.finish(60);
    r.lines = quill.lines();
    return r;
}

// KWin without a GPU sends no frame: the recording starts and its stop says so
// plainly, leaving no files.
void expectStartedWithoutFrames(const Recording& r) {
    ASSERT_TRUE(r.started.is_object()) << r.end.out << r.end.err;
    EXPECT_EQ(r.started["width"], 1280);
    EXPECT_EQ(r.started["height"], 720);
    EXPECT_EQ(r.end.status, 1) << r.end.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), kNoFrames) << r.end.out;
    for (const auto& line : r.lines) EXPECT_EQ(line.find("Capture stopped"), std::string::npos) << line;
    EXPECT_NE(r.end.err.find("the cast sent 0 frames"), std::string::npos) << r.end.err;
    EXPECT_EQ(filesIn(r.directory), std::vector<std::string>{}) << r.directory;
}

json onlyDisplay(const KdeTestDesktop& desktop) {
    auto list = desktop.run({quillBinary(), "list-sources"});
    EXPECT_EQ(list.status, 0) << list.err;
    json listing = parse(list.out);
    if (!listing.is_object() || listing["displays"].size() != 1) {
        ADD_FAILURE() << "list-sources printed " << list.out;
        return json();
    }
    EXPECT_EQ(listing["windows"], json::array()) << list.out;
    return listing["displays"][0];
}

// screen-access and list-sources; the handshake through the chooser, whose
// restore token then skips it; a token the permission store remembered from
// another session; and a cast that never sends a frame.
TEST(KdeTest, HandshakeThroughTheChooserRestoreTokensAndACastWithoutFrames) {
    REQUIRE_KDE_TOOLS();
    KdeDesktopOptions options;
    options.sound = false;
    options.remembered = true;
    KdeTestDesktop desktop(options);

    auto access = desktop.run({quillBinary(), "screen-access"});
    EXPECT_EQ(access.status, 0) << access.err;
    EXPECT_EQ(parse(access.out), json({{"screen", true}})) << access.out;
    json display = onlyDisplay(desktop);
    ASSERT_TRUE(display.is_object());
    EXPECT_EQ(display["name"], "Virtual-0");
    EXPECT_EQ(display["frame"], json({{"x", 0.0}, {"y", 0.0}, {"width", 1280.0}, {"height", 720.0}}));
    EXPECT_EQ(display["scale"], 1.0);
    const json source = {{"kind", "display"}, {"displayId", display["id"]}};

    // The person shares the screen (and leaves "Allow restoring" ticked).
    auto person = desktop.runInBackground(kdeConsent({"share", "--timeout", "80"}), kChoiceTimeout);
    Recording chosen = recordAndStop(desktop, "chosen", source);
    ProcessResult answered = person.get();
    EXPECT_EQ(answered.status, 0) << answered.err;
    EXPECT_EQ(answered.out, "shared screen\n") << answered.err;
    expectStartedWithoutFrames(chosen);
    ASSERT_TRUE(chosen.started.contains("restoreToken")) << chosen.started.dump();
    const std::string token = chosen.started["restoreToken"];
    EXPECT_FALSE(token.empty());

    // Its token: nobody answers a chooser now, so a start that asked again
    // would never come.
    Recording restored = recordAndStop(desktop, "restored", source, token);
    expectStartedWithoutFrames(restored);
    EXPECT_FALSE(hasStep(restored.lines, "choice")) << restored.end.out;
    EXPECT_EQ(restored.started.value("restoreToken", ""), token) << restored.started.dump();

    // A grant remembered from another session (the desktop's permission store
    // started with it).
    Recording remembered = recordAndStop(desktop, "remembered", source, kdeRememberedToken());
    expectStartedWithoutFrames(remembered);
    EXPECT_FALSE(hasStep(remembered.lines, "choice")) << remembered.end.out;
    EXPECT_EQ(remembered.started.value("restoreToken", ""), kdeRememberedToken()) << remembered.started.dump();
}

// The person cancels; `stop` comes while the chooser is open (and the next
// recording still works); the person takes ten seconds to choose.
TEST(KdeTest, ThePersonCancelsIsInterruptedByStopOrTakesTheirTime) {
    REQUIRE_KDE_TOOLS();
    KdeDesktopOptions options;
    options.sound = false;
    KdeTestDesktop desktop(options);
    json display = onlyDisplay(desktop);
    ASSERT_TRUE(display.is_object());
    const json source = {{"kind", "display"}, {"displayId", display["id"]}};

    {
        SCOPED_TRACE("the person cancels");
        const fs::path directory = desktop.tempPath("cancelled");
        auto person = desktop.runInBackground(kdeConsent({"cancel", "--timeout", "80"}), kChoiceTimeout);
        // Standard input stays open: its end would withdraw the request itself.
        QuillProcess quill(desktop.environment(), {"record", recordConfig(directory, source).dump()});
        ProcessResult end = quill.finish(kChoiceTimeout);
        ProcessResult answered = person.get();
        EXPECT_EQ(answered.out, "cancelled\n") << answered.err;
        EXPECT_EQ(end.status, 1) << end.err;
        ASSERT_FALSE(quill.lines().empty());
        EXPECT_EQ(quill.lines().back(), kDeclined) << end.out;
        EXPECT_EQ(indexOfType(quill.lines(), "started"), -1) << end.out;
        EXPECT_FALSE(fs::exists(directory)) << "the declined recording left " << directory;
    }
    {
        SCOPED_TRACE("stop while the chooser is open");
        const fs::path directory = desktop.tempPath("interrupted");
        QuillProcess quill(desktop.environment(), {"record", recordConfig(directory, source).dump()});
        // The helper says it waits for the person, and the chooser is up.
        for (std::string line; !(line = quill.readLine(kChoiceTimeout)).empty();)
            if (parse(line).value("step", "") == "choice") break;
        ProcessResult open = desktop.run(kdeConsent({"wait-open", "--timeout", "60"}), "", 70);
        ASSERT_EQ(open.out, "open\n") << open.err;
        quill.write("stop\n");
        ProcessResult end = quill.finish(30);
        EXPECT_EQ(end.status, 1) << end.err;
        EXPECT_TRUE(hasStep(quill.lines(), "choice")) << end.out;
        ASSERT_FALSE(quill.lines().empty());
        EXPECT_EQ(quill.lines().back(), kDeclined) << end.out;
        EXPECT_EQ(indexOfType(quill.lines(), "started"), -1) << end.out;
        // The request was withdrawn: the chooser closes, its backend lives on.
        ProcessResult closed = desktop.run(kdeConsent({"wait-closed", "--timeout", "20"}), "", 30);
        EXPECT_EQ(closed.out, "closed\n") << closed.err;
        EXPECT_EQ(::kill(desktop.portalBackendPid(), 0), 0) << "xdg-desktop-portal-kde died";
        EXPECT_FALSE(fs::exists(directory)) << "the interrupted recording left " << directory;
    }
    {
        SCOPED_TRACE("the person takes ten seconds");
        auto person = desktop.runInBackground(kdeConsent({"share", "--after", "10", "--timeout", "80"}),
                                              kChoiceTimeout);
        Recording r = recordAndStop(desktop, "after-a-wait", source);
        ProcessResult answered = person.get();
        EXPECT_EQ(answered.out, "shared screen\n") << answered.err;
        EXPECT_GE(r.secondsToStart, 10.0);
        const long waiting = indexOf(r.lines, R"({"step":"choice","type":"progress"})");
        EXPECT_GE(waiting, 0) << r.end.out;
        EXPECT_LT(waiting, indexOfType(r.lines, "started")) << r.end.out;
        expectStartedWithoutFrames(r);
    }
}

}  // namespace
}  // namespace quill::test
