/*
 * Tests how serializeForFile writes a ManifestJSON and a list of InputEventJSON: each test
 * serializes a value, parses the text back and checks it. Key order, values, number types, omitted
 * optionals, indentation, exact doubles, rejection of non-finite numbers and UTF-8 handling are
 * each checked. fullManifest builds the shared input with every optional member set. The text is
 * read back as ordered_json, so the checks see the key order the file really has rather than one
 * imposed by the parser.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/HelperError.h"
#include "model/InputEventJSON.h"
#include "model/JsonFile.h"
#include "model/ManifestJSON.h"

namespace quill {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;  // keeps the keys in the order of the text

// Lists the keys in the order ordered_json kept them from the text; a plain json would sort them
// itself and hide the file's real order.
std::vector<std::string> keysOf(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : object.items()) keys.push_back(key);
    return keys;
}

// The file text read back with its key order intact.
ordered_json readBack(const json& value) { return ordered_json::parse(serializeForFile(value)); }

// Sets every optional member, including all three optional tracks and webcamPosition, so the tests
// below see every key that can be written.
ManifestJSON fullManifest() {
    ManifestJSON m;
    m.createdAt = "2025-03-01T09:30:05Z";
    m.source = {"display", "Built-in Display", RectJSON{0, 0, 1512, 982}, 2};
    // Seventeen significant digits, the most a double can need, so the exact comparison in
    // ValuesAndTypesSurviveTheFile shows whether any digit was lost in the text.
    m.duration = 12.345678901234567;
    m.sessionStart = 8123.456789012345;
    m.tracks.screen = {"screen.mp4", 0.0166, 3024, 1964};
    // A track with no width or height; KeysAreSortedAtEveryLevel shows such a track writes only
    // file and offset.
    m.tracks.systemAudio = TrackRefJSON{"system.m4a", 0.02, std::nullopt, std::nullopt};
    m.tracks.mic = TrackRefJSON{"mic.m4a", 0.1, std::nullopt, std::nullopt};
    m.tracks.webcam = TrackRefJSON{"webcam.mp4", 0.25, 1280, 720};
    m.webcamPosition = PointJSON{0.9, 0.1};
    return m;
}

// Expected lists are in byte-wise order, e.g. "sessionStart" before "source" because 'e' sorts
// before 'o'. "events" and "version" appear though fullManifest never sets them, so they come from
// ManifestJSON's own defaults.
TEST(ManifestTest, KeysAreSortedAtEveryLevel) {
    ordered_json m = readBack(fullManifest());
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keysOf(m), (Keys{"createdAt", "duration", "events", "sessionStart", "source", "tracks", "version",
                            "webcamPosition"}));
    EXPECT_EQ(keysOf(m["source"]), (Keys{"frame", "kind", "name", "scale"}));
    EXPECT_EQ(keysOf(m["source"]["frame"]), (Keys{"height", "width", "x", "y"}));
    EXPECT_EQ(keysOf(m["tracks"]), (Keys{"mic", "screen", "systemAudio", "webcam"}));
    EXPECT_EQ(keysOf(m["tracks"]["screen"]), (Keys{"file", "height", "offset", "width"}));
    EXPECT_EQ(keysOf(m["tracks"]["mic"]), (Keys{"file", "offset"}));
    EXPECT_EQ(keysOf(m["webcamPosition"]), (Keys{"x", "y"}));
}

TEST(ManifestTest, ValuesAndTypesSurviveTheFile) {
    ordered_json m = readBack(fullManifest());
    // An integer must stay an integer in the text, with no fractional part, or a reader that
    // checks types would see a float.
    EXPECT_TRUE(m["version"].is_number_integer());
    EXPECT_EQ(m["version"], 1);
    EXPECT_EQ(m["events"], "events.json");
    EXPECT_EQ(m["createdAt"], "2025-03-01T09:30:05Z");
    EXPECT_TRUE(m["tracks"]["screen"]["width"].is_number_integer());
    EXPECT_EQ(m["tracks"]["screen"]["width"], 3024);
    EXPECT_EQ(m["tracks"]["webcam"]["height"], 720);
    EXPECT_EQ(m["duration"].get<double>(), 12.345678901234567);
    EXPECT_EQ(m["sessionStart"].get<double>(), 8123.456789012345);
    EXPECT_EQ(m["source"]["scale"].get<double>(), 2.0);
    EXPECT_EQ(m["source"]["name"], "Built-in Display");
}

// Leaves the source name, webcamPosition and the three optional tracks unset, and duration and
// sessionStart at their defaults.
TEST(ManifestTest, AbsentOptionalsAreLeftOut) {
    ManifestJSON m;
    m.createdAt = "2025-03-01T09:30:05Z";
    m.source = {"area", std::nullopt, RectJSON{10, 20, 30, 40}, 1};
    m.tracks.screen = {"screen.mp4", 0, 1920, 1080};
    std::string text = serializeForFile(m);
    // No "null" anywhere shows that unset optionals are dropped rather than written as null; the
    // key lists below then show exactly which ones are gone.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    ordered_json back = ordered_json::parse(text);
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keysOf(back), (Keys{"createdAt", "duration", "events", "sessionStart", "source", "tracks", "version"}));
    EXPECT_EQ(keysOf(back["source"]), (Keys{"frame", "kind", "scale"}));
    EXPECT_EQ(keysOf(back["tracks"]), (Keys{"screen"}));
    EXPECT_EQ(keysOf(back["tracks"]["screen"]), (Keys{"file", "height", "offset", "width"}));
}

// A compact dump would be a single line; more than 20 newlines and an opening "{\n" show indented
// output.
TEST(ManifestTest, TheFileIsPrettyPrinted) {
    std::string text = serializeForFile(fullManifest());
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 20);
    EXPECT_TRUE(text.starts_with("{\n")) << text.substr(0, 20);
}

// Each value must come back bit-equal, which needs the shortest text that parses back to the same
// double. The list covers a subnormal (5e-324), the largest double, a sum that is not 0.3, and
// 2^52 + 1, which still has an exact integer value.
TEST(ManifestTest, DoublesReadBackIdentical) {
    const std::vector<double> values = {0.1,
                                        1.0 / 3,
                                        2.0 / 3 * 1e-9,
                                        123456.789,
                                        1e-300,
                                        5e-324,
                                        std::numeric_limits<double>::max(),
                                        -0.0,
                                        4503599627370497.0,
                                        0.30000000000000004};
    std::vector<InputEventJSON> events;
    for (double v : values) {
        // The constructor sets t and type; x, y and dy are optional and set below, so each value
        // also passes through three more members, with dy = v / 7 adding a non-round value.
        InputEventJSON e{v, "scroll"};
        e.x = v;
        e.y = -v;
        e.dy = v / 7;
        events.push_back(e);
    }
    json back = json::parse(serializeForFile(events));
    ASSERT_EQ(back.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(back[i]["t"].get<double>(), values[i]);
        EXPECT_EQ(back[i]["x"].get<double>(), values[i]);
        EXPECT_EQ(back[i]["y"].get<double>(), -values[i]);
        EXPECT_EQ(back[i]["dy"].get<double>(), values[i] / 7);
    }
}

// NaN and both infinities have no JSON form. Each of duration, sessionStart, a webcamPosition
// coordinate and an event coordinate must make serializeForFile throw PlatformError.
TEST(ManifestTest, NumbersThatAreNotFiniteFail) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        ManifestJSON m = fullManifest();
        m.duration = bad;
        EXPECT_THROW(serializeForFile(m), PlatformError);
        // Resets the manifest so that only one member holds a bad value in each check.
        m = fullManifest();
        m.sessionStart = bad;
        EXPECT_THROW(serializeForFile(m), PlatformError);
        m = fullManifest();
        m.webcamPosition = PointJSON{0.5, bad};
        EXPECT_THROW(serializeForFile(m), PlatformError);
        InputEventJSON e{1, "move"};
        e.x = bad;
        e.y = 0;
        EXPECT_THROW(serializeForFile(std::vector<InputEventJSON>{e}), PlatformError);
    }
}

// Each event writes only the optional members that were set, keys sorted. shortcut = false still
// appears, so a set false stays distinct from an unset member.
TEST(ManifestTest, EventsCarryOnlyTheirMembersInKeyOrder) {
    std::vector<InputEventJSON> events;
    InputEventJSON key{0.5, "key"};
    key.shortcut = false;
    events.push_back(key);
    InputEventJSON scroll{0.5, "scroll"};
    scroll.x = 10;
    scroll.y = 20;
    scroll.dy = -3.5;
    events.push_back(scroll);
    InputEventJSON down{0.75, "down"};
    down.x = 1;
    down.y = 2;
    down.button = "right";
    events.push_back(down);
    InputEventJSON move{1.25, "move"};
    move.x = 3;
    move.y = 4;
    events.push_back(move);

    ordered_json back = ordered_json::parse(serializeForFile(events));
    ASSERT_TRUE(back.is_array());
    ASSERT_EQ(back.size(), 4u);
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keysOf(back[0]), (Keys{"shortcut", "t", "type"}));
    EXPECT_EQ(back[0]["shortcut"], false);
    EXPECT_EQ(back[0]["type"], "key");
    EXPECT_EQ(keysOf(back[1]), (Keys{"dy", "t", "type", "x", "y"}));
    EXPECT_EQ(keysOf(back[2]), (Keys{"button", "t", "type", "x", "y"}));
    EXPECT_EQ(back[2]["button"], "right");
    EXPECT_EQ(keysOf(back[3]), (Keys{"t", "type", "x", "y"}));
    // The array keeps the order it was given (events with equal t included).
    EXPECT_EQ(back[0]["type"], "key");
    EXPECT_EQ(back[1]["type"], "scroll");
}

// An empty list still gives an array, not null or an object.
TEST(ManifestTest, EmptyEventListIsAnEmptyArray) {
    json back = json::parse(serializeForFile(std::vector<InputEventJSON>{}));
    EXPECT_TRUE(back.is_array());
    EXPECT_TRUE(back.empty());
}

// A valid UTF-8 name must read back unchanged; the second name is not valid UTF-8 and must make
// serialization throw PlatformError rather than write the bytes.
TEST(ManifestTest, TextIsWrittenAsUtf8) {
    ManifestJSON m = fullManifest();
    m.source.name = "Fenster \xE2\x80\x94 caf\xC3\xA9 / x";
    EXPECT_EQ(json::parse(serializeForFile(m))["source"]["name"], m.source.name);
    m.source.name = "bad \xff";
    EXPECT_THROW(serializeForFile(m), PlatformError);
}

}  // namespace
}  // namespace quill
