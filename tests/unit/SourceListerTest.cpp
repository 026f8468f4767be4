/*
 * Tests scaleFor, displayName and SourceLister::list against FakeDisplayServer, which answers
 * every DisplayServer query from its public fields. A test fills those fields, calls the function,
 * and compares the result; list's result is compared after converting it to JSON. The list tests
 * cover display order and names, dropping windows owned by a given process, empty arrays for lists
 * the server cannot give, and the error raised without screen-capture permission.
 */
#include "listing/SourceLister.h"

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "base/HelperError.h"
#include "platform/DisplayServer.h"

namespace quill {
namespace {

// A display as the fake server reports it; mode is empty when the server has no current mode.
struct FakeDisplay {
    uint32_t id = 0;
    Rect bounds;
    bool builtin = false;
    std::optional<DisplayMode> mode;
};

// A display server that answers from plain lists.
class FakeDisplayServer : public DisplayServer {
public:
    bool permitted = true;
    // Starts as an empty but present list, so tests can push into it directly; reset() makes
    // activeDisplayList return nullopt.
    std::optional<std::vector<FakeDisplay>> displays = std::vector<FakeDisplay>{};
    // Starts absent, so onScreenWindows returns nullopt unless a test assigns a list.
    std::optional<std::vector<WindowDescription>> windows;
    std::map<int32_t, RunningApplication> applications;

    bool preflightScreenCapture() override { return permitted; }
    std::optional<std::vector<uint32_t>> activeDisplayList() override {
        if (!displays) return std::nullopt;
        std::vector<uint32_t> ids;
        for (const FakeDisplay& display : *displays) ids.push_back(display.id);
        return ids;
    }
    // The first listed display counts as the main one; with none listed it answers 0.
    uint32_t mainDisplay() override { return displays && !displays->empty() ? displays->front().id : 0; }
    // An unknown id gives a default Rect instead of failing.
    Rect displayBounds(uint32_t id) override { return find(id) ? find(id)->bounds : Rect{}; }
    bool displayIsBuiltin(uint32_t id) override { return find(id) && find(id)->builtin; }
    std::optional<DisplayMode> displayMode(uint32_t id) override {
        return find(id) ? find(id)->mode : std::nullopt;
    }
    std::optional<std::vector<WindowDescription>> onScreenWindows() override { return windows; }
    // Always answers nothing, so no test here can rely on looking up a single window.
    std::optional<WindowDescription> describeWindow(uint32_t) override { return std::nullopt; }
    std::optional<std::string> connectionLost() override { return std::nullopt; }
    std::optional<RunningApplication> runningApplication(int32_t pid) override {
        auto found = applications.find(pid);
        if (found == applications.end()) return std::nullopt;
        return found->second;
    }

private:
    // Linear search by id; null when the list is absent or holds no display with that id.
    const FakeDisplay* find(uint32_t id) const {
        if (!displays) return nullptr;
        for (const FakeDisplay& display : *displays)
            if (display.id == id) return &display;
        return nullptr;
    }
};

// The scale expected for a display in a given mode.
struct ScaleCase {
    std::optional<DisplayMode> mode;
    double scale;
};

TEST(ScaleFor, PixelsPerPointOfTheCurrentMode) {
    // DisplayMode's first field is the width in points and its second the width in pixels: 2880 /
    // 1440 gives 2.0 and 1920 / 1280 gives 1.5, while a missing mode or a non-positive point width
    // falls back to 2.0.
    const std::vector<ScaleCase> cases = {
        {std::nullopt, 2.0},          // no mode
        {DisplayMode{0, 1920}, 2.0},  // zero points wide
        {DisplayMode{-5, 1920}, 2.0},
        {DisplayMode{1440, 2880}, 2.0},
        {DisplayMode{1920, 1920}, 1.0},
        {DisplayMode{1280, 1920}, 1.5},
    };
    for (const ScaleCase& testCase : cases) {
        FakeDisplayServer server;
        // Display 7's bounds are 1440 wide, but only the mode decides the scale.
        server.displays->push_back({7, {0, 0, 1440, 900}, false, testCase.mode});
        EXPECT_DOUBLE_EQ(scaleFor(server, 7), testCase.scale)
            << "points " << (testCase.mode ? testCase.mode->pointWidth : -1);
    }
}

// A built-in display is named "Built-in display" whatever its id; any other is named "Display" and
// its id, up to the uint32 maximum.
TEST(DisplayName, NamesTheBuiltInPanelAndNumbersTheOthers) {
    EXPECT_EQ(displayName(5, false), "Display 5");
    EXPECT_EQ(displayName(4294967295u, false), "Display 4294967295");
    EXPECT_EQ(displayName(5, true), "Built-in display");
    EXPECT_EQ(displayName(1, true), "Built-in display");
}

// Displays keep the server's order (69 before 5) rather than being sorted by id. The window owned
// by pid 11, the last argument to list, is left out, and the kept window gets its bundleId from
// the applications map.
TEST(SourceLister, ListsDisplaysInServerOrderAndFiltersWindows) {
    FakeDisplayServer server;
    server.displays = std::vector<FakeDisplay>{{69, {0, 0, 1440, 900}, true, DisplayMode{1440, 2880}},
                                               {5, {1440, -200, 1920, 1080}, false, DisplayMode{1920, 1920}}};
    WindowDescription window;
    window.layer = 0;
    window.number = 77;
    window.ownerPid = 321;
    window.bounds = Rect{100, 100, 800, 600};
    window.ownerName = "Terminal";
    window.name = "shell";
    WindowDescription hostWindow = window;
    hostWindow.number = 78;
    hostWindow.ownerPid = 11;  // the parent process
    server.windows = std::vector<WindowDescription>{hostWindow, window};
    server.applications[321] = {RunningApplication::regular, "org.example.Terminal"};
    server.applications[11] = {RunningApplication::regular, "org.example.Host"};

    // The result is compared as parsed JSON, so the key order inside the expected text does not
    // matter.
    SourcesResult result = SourceLister::list(server, 10, 11);
    nlohmann::json encoded = result;
    EXPECT_EQ(encoded, nlohmann::json::parse(R"({
        "displays": [
          {"id": 69, "name": "Built-in display", "frame": {"x": 0, "y": 0, "width": 1440, "height": 900}, "scale": 2.0},
          {"id": 5, "name": "Display 5", "frame": {"x": 1440, "y": -200, "width": 1920, "height": 1080}, "scale": 1.0}
        ],
        "windows": [
          {"id": 77, "title": "shell", "app": "Terminal", "bundleId": "org.example.Terminal", "pid": 321,
           "frame": {"x": 100, "y": 100, "width": 800, "height": 600}}
        ]})"));
}

// Absent display and window lists encode as empty arrays; the compact dump fixes the key order to
// displays and then windows.
TEST(SourceLister, MissingListsGiveEmptyArrays) {
    FakeDisplayServer server;
    server.displays.reset();
    server.windows.reset();
    nlohmann::json encoded = SourceLister::list(server, 10, 11);
    EXPECT_EQ(encoded.dump(), R"({"displays":[],"windows":[]})");
}

// Permission is tested before anything else, so the listed display is never reached.
TEST(SourceLister, FailsWithoutScreenPermission) {
    FakeDisplayServer server;
    server.permitted = false;
    server.displays = std::vector<FakeDisplay>{{1, {0, 0, 100, 100}, false, std::nullopt}};
    try {
        SourceLister::list(server, 10, 11);
        FAIL() << "listing went on without permission";
    } catch (const HelperError& error) {
        EXPECT_EQ(error.kind(), HelperError::Kind::screenPermission);
        // Compares the whole user-facing text of the error, not just its kind.
        EXPECT_STREQ(error.what(), "Screen Recording permission is not active (the display cannot be read).");
    }
}

}  // namespace
}  // namespace quill
