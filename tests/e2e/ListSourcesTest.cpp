// list-sources against a private Xvfb desktop with openbox.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/DesktopTest.h"

namespace quill::test {
namespace {

// Desktops without sound, one or two monitors; xprop reads a window's title encoding.
class ListSources : public DesktopTest {
protected:
    // The fixture's own desktop is silent with two monitors, and xprop is named among the tools it
    // needs; the first two tests below still build a second desktop with the width they want, and
    // each later test builds its own.
    ListSources() : DesktopTest(silentDesktop({.twoMonitors = true}), {"xprop"}) {}
};

// Runs list-sources and returns its one output line, decoded.
nlohmann::json listSources(const TestDesktop& desktop) {
    // list-sources must exit 0 and print exactly one newline-terminated line; parse throws on
    // anything that is not JSON, which fails the test.
    ProcessResult result = desktop.run({quillBinary(), "list-sources"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    return nlohmann::json::parse(result.out);
}

// The listed windows by id.
std::map<unsigned long, nlohmann::json> windowsById(const nlohmann::json& listing) {
    // Keyed by the numeric X window id, so the tests can look windows up regardless of listing
    // order; a repeated id would keep only the last entry.
    std::map<unsigned long, nlohmann::json> windows;
    for (const nlohmann::json& window : listing.at("windows")) windows[window.at("id").get<unsigned long>()] = window;
    return windows;
}

TEST_F(ListSources, ReportsBothMonitorsOfASplitScreen) {
    DesktopOptions options = silentDesktop();
    // 3840 pixels split over two monitors gives two 1920x1080 halves, the left at x 0 and the
    // right at x 1920, as expectedFrames spells out.
    options.width = 3840;
    options.twoMonitors = true;
    TestDesktop desktop(options);

    nlohmann::json listing = listSources(desktop);
    const nlohmann::json& displays = listing.at("displays");
    ASSERT_EQ(displays.size(), 2u) << listing.dump();
    const nlohmann::json expectedFrames[] = {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                             {{"x", 1920}, {"y", 0}, {"width", 1920}, {"height", 1080}}};
    for (size_t i = 0; i < 2; ++i) {
        const nlohmann::json& display = displays[i];
        EXPECT_EQ(display.at("frame"), expectedFrames[i]) << display.dump();
        // The name is built from the id, so a display with id 5 must be called "Display 5".
        EXPECT_EQ(display.at("name"), "Display " + std::to_string(display.at("id").get<uint32_t>()));
        EXPECT_EQ(display.at("scale"), 1.0);
    }
    EXPECT_NE(displays[0].at("id"), displays[1].at("id"));
    EXPECT_TRUE(listing.at("windows").is_array());
}

TEST_F(ListSources, TheMainDisplayHoldsTheOrigin) {
    DesktopOptions options = silentDesktop();
    options.width = 3840;
    options.twoMonitors = true;
    TestDesktop desktop(options);
    // Make the right-hand monitor the primary one: it becomes the main
    // display, and the left one lies at negative x.
    ASSERT_EQ(desktop.run({"xrandr", "--delmonitor", "RIGHT"}).status, 0);
    // In xrandr's geometry, 1920/508x1080/286 is 1920 pixels over 508 mm by 1080 over 286 mm,
    // placed at +1920+0; the asterisk makes RIGHT primary and "none" ties it to no output.
    ASSERT_EQ(desktop.run({"xrandr", "--setmonitor", "*RIGHT", "1920/508x1080/286+1920+0", "none"}).status, 0);

    nlohmann::json displays = listSources(desktop).at("displays");
    ASSERT_EQ(displays.size(), 2u) << displays.dump();
    std::vector<nlohmann::json> frames;
    for (const nlohmann::json& display : displays) frames.push_back(display.at("frame"));
    // The order of displays is not part of the check, so frames are sorted by x first; the primary
    // at X offset 1920 must come out at 0, and the left monitor at -1920.
    std::sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.at("x") < b.at("x"); });
    EXPECT_EQ(frames[0], (nlohmann::json{{"x", -1920}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
    EXPECT_EQ(frames[1], (nlohmann::json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
}

TEST_F(ListSources, ListsOrdinaryWindowsAndLeavesOutTheRest) {
    DesktopOptions options = silentDesktop();
    TestDesktop desktop(options);

    // This process opens the "Parent" window with its own pid, so the listing must skip windows
    // owned by whoever launched it.
    const std::string testPid = std::to_string(::getpid());  // the parent of quill-capture
    TestWindow plain = desktop.openWindow({"--title", "Plain", "--class", "plain.Plain", "--size", "400x300"});
    TestWindow gtk = desktop.openWindow(
        {"--title", "Gtk", "--class", "gtkapp.GtkApp", "--gtk-app-id", "org.example.Gtk", "--size", "300x200"});
    TestWindow untitled = desktop.openWindow({"--no-title", "--class", "untitled.Untitled", "--size", "300x200"});
    // Kept at 0.5 opacity while "Invisible" at 0.01 is dropped, so the cut-off for invisibility
    // lies between those two values.
    TestWindow halfOpaque = desktop.openWindow({"--title", "Half", "--opacity", "0.5", "--size", "300x200"});
    // Left out: too small even with its frame, invisible, a utility, an
    // accessory (skip-taskbar) application, no pid, the listing's parent.
    std::map<std::string, TestWindow> leftOut = {
        {"tiny", desktop.openWindow({"--title", "Tiny", "--size", "60x40"})},
        {"invisible", desktop.openWindow({"--title", "Invisible", "--opacity", "0.01", "--size", "300x200"})},
        {"utility", desktop.openWindow({"--title", "Utility", "--type", "utility", "--size", "300x200"})},
        {"accessory", desktop.openWindow({"--title", "Accessory", "--skip-taskbar", "--size", "300x200"})},
        {"no pid", desktop.openWindow({"--title", "NoPid", "--no-pid", "--size", "300x200"})},
        {"parent", desktop.openWindow({"--title", "Parent", "--pid", testPid, "--size", "300x200"})},
    };

    nlohmann::json listing = listSources(desktop);
    auto windows = windowsById(listing);
    // Each left-out window must be absent; the map key names which rule failed.
    for (const auto& [what, window] : leftOut) EXPECT_EQ(windows.count(window.id), 0u) << what << ": " << listing.dump();

    ASSERT_EQ(windows.count(plain.id), 1u) << listing.dump();
    const nlohmann::json& listed = windows[plain.id];
    EXPECT_EQ(listed.at("title"), "Plain");
    // From the class "plain.Plain" the listing takes "Plain" as the app and "plain" as the
    // bundleId; the Gtk window below shows that a GTK application id wins over the class for
    // bundleId.
    EXPECT_EQ(listed.at("app"), "Plain");
    EXPECT_EQ(listed.at("bundleId"), "plain");
    EXPECT_EQ(listed.at("pid"), plain.pid);
    // The frame is the window manager's frame: the window plus its decorations.
    const nlohmann::json& frame = listed.at("frame");
    // The limits allow up to 40 pixels of decoration across and 60 down on top of the 400x300
    // client area.
    EXPECT_GE(frame.at("width").get<double>(), 400);
    EXPECT_LT(frame.at("width").get<double>(), 440);
    EXPECT_GE(frame.at("height").get<double>(), 300);
    EXPECT_LT(frame.at("height").get<double>(), 360);

    ASSERT_EQ(windows.count(gtk.id), 1u);
    EXPECT_EQ(windows[gtk.id].at("bundleId"), "org.example.Gtk");
    ASSERT_EQ(windows.count(untitled.id), 1u);
    EXPECT_EQ(windows[untitled.id].at("title"), "");
    EXPECT_EQ(windows[untitled.id].at("app"), "Untitled");
    EXPECT_EQ(windows.count(halfOpaque.id), 1u);

    // Front to back: the window opened last is on top.
    std::vector<unsigned long> order;
    for (const nlohmann::json& window : listing.at("windows")) order.push_back(window.at("id").get<unsigned long>());
    // Reverse opening order among the listed windows only: the left-out windows were opened later
    // and sit above these, yet halfOpaque still comes first because they are filtered out.
    EXPECT_EQ(order, (std::vector<unsigned long>{halfOpaque.id, untitled.id, gtk.id, plain.id}));
}

// Older toolkits put titles outside Latin-1 into WM_NAME as COMPOUND_TEXT
// (ISO 2022 escape sequences) and set no _NET_WM_NAME.
TEST_F(ListSources, DecodesCompoundTextTitles) {
    TestDesktop desktop(silentDesktop());

    // Every title holds characters outside Latin-1, covering Cyrillic, Japanese, Greek with an en
    // dash and accent, and mixed Chinese, Korean and ASCII.
    const std::vector<std::string> titles = {"Привет, мир", "日本語のタイトル", "Ελληνικά – Café", "中文 한국어 mixed"};
    std::vector<TestWindow> windows;
    for (const std::string& title : titles)
        windows.push_back(desktop.openWindow({"--compound-title", title, "--size", "300x200"}));
    ProcessResult encoding = desktop.run({"xprop", "-id", std::to_string(windows[0].id), "WM_NAME"});
    // Confirms the helper really stored COMPOUND_TEXT, otherwise the test would pass without
    // exercising the decoding.
    ASSERT_NE(encoding.out.find("COMPOUND_TEXT"), std::string::npos) << encoding.out;

    nlohmann::json listing = listSources(desktop);
    auto listed = windowsById(listing);
    for (size_t i = 0; i < titles.size(); ++i) {
        ASSERT_EQ(listed.count(windows[i].id), 1u) << titles[i] << ": " << listing.dump();
        EXPECT_EQ(listed[windows[i].id].at("title"), titles[i]);
    }
}

TEST_F(ListSources, WithoutADisplayFailsWithThePermissionError) {
    // Run with the base environment rather than a desktop's, so the binary has no display to read.
    ProcessResult result = runProcess({quillBinary(), "list-sources"}, baseEnvironment());
    EXPECT_EQ(result.status, 1);
    ASSERT_FALSE(result.out.empty());
    // Comparing parsed JSON makes the check independent of key order; the exact message text is
    // part of what a host sees.
    EXPECT_EQ(nlohmann::json::parse(result.out),
              (nlohmann::json{{"type", "error"}, {"message", "Screen Recording permission is not active (the display cannot be read)."}}));
    EXPECT_NE(result.err.find("[capture] screen recording permission not active\n"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace quill::test
