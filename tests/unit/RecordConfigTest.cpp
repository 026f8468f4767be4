/*
 * Tests decodeRecordConfig, which turns JSON text into a RecordConfig or throws ConfigError, and
 * checkRecordConfig, which applies the rules between members of a config that has already decoded.
 * Failure cases are built by editing the minimal() object with small helpers, so each one differs
 * from a decodable config in a single member, and the whole error text is compared, including the
 * "config: " prefix and the dotted member path. Cases with several bad members pin down the order
 * in which members are read, because only the first failure is reported. The success tests cover
 * optional members, null read as absent, integer bounds, extra and duplicate keys, and string
 * escapes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/RecordConfig.h"
#include "model/RecordConfigCheck.h"

namespace quill {
namespace {

using nlohmann::json;

// The smallest configuration that decodes.
json minimal() {
    // Holds only the three members that every case below needs; fps, micId, cameraId, excludePid,
    // maxWidth, windowId and rect are left out, so they decode as absent.
    return json{{"outputDir", "/tmp/rec"}, {"source", {{"kind", "display"}, {"displayId", 1}}}, {"systemAudio", false}};
}

// One decode failure: name becomes the gtest parameter name, text is the JSON fed to the decoder,
// and message must equal e.what() exactly.
struct FailureCase {
    const char* name;
    std::string text;
    std::string message;  // the whole description
};

// Replaces or adds one top-level member of minimal(), so the case differs from a decodable config
// only in that member.
std::string withMember(const char* key, const json& value) {
    json j = minimal();
    j[key] = value;
    return j.dump();
}

// Same as withMember, but the member is set inside the "source" object.
std::string withSource(const char* key, const json& value) {
    json j = minimal();
    j["source"][key] = value;
    return j.dump();
}

// Drops one top-level member of minimal(); used to reach each "missing" message.
std::string without(const char* key) {
    json j = minimal();
    j.erase(key);
    return j.dump();
}

// Starts from a full 10x10 rect at the origin so that only the erased member can fail, whichever
// of the four it is.
std::string rectWithout(const char* key) {
    json j = minimal();
    j["source"]["rect"] = {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};
    j["source"]["rect"].erase(key);
    return j.dump();
}

// Parameterised over FailureCase; each value is one instance of the test below.
class RecordConfigFailure : public testing::TestWithParam<FailureCase> {};

// Passes only when decoding throws ConfigError with exactly the expected text; a decode that
// returns, or a different text, fails the case.
TEST_P(RecordConfigFailure, ReportsTheFirstFailingMember) {
    const auto& c = GetParam();
    try {
        decodeRecordConfig(c.text);
        // Reached only when the decoder returned; an exception of any type other than ConfigError
        // escapes the catch and gtest reports it as an error.
        FAIL() << "decoded: " << c.text;
    } catch (const ConfigError& e) {
        // e.what() is compared with a std::string, so this is a full string comparison rather than
        // a pointer comparison.
        EXPECT_EQ(e.what(), c.message) << c.text;
    }
}

// Shared tail of every displayId and windowId failure: negative, fractional, boolean or too-large
// values all give this same text.
const char* kUInt32 = "expected an unsigned 32-bit integer";

// The lambda names each instance after FailureCase::name, so every name must be unique and use
// only letters, digits or underscores. Among the numbers: 9223372036854775808 is INT64_MAX + 1,
// 4294967296 is UINT32_MAX + 1, and 2147483648 and -2147483649 lie just outside the int32 range.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordConfigFailure,
    testing::Values(
        FailureCase{"array", "[1,2]", "config: expected a JSON object"},
        FailureCase{"string", "\"record\"", "config: expected a JSON object"},
        FailureCase{"null", "null", "config: expected a JSON object"},
        FailureCase{"noSystemAudio", without("systemAudio"), "config: systemAudio: missing"},
        FailureCase{"nullSystemAudio", withMember("systemAudio", nullptr), "config: systemAudio: must not be null"},
        FailureCase{"numberIsNotBoolean", withMember("systemAudio", 1), "config: systemAudio: expected true or false"},
        FailureCase{"stringIsNotNumber", withMember("fps", "30"), "config: fps: expected a signed 64-bit integer"},
        FailureCase{"fractionalFps", withMember("fps", 29.97), "config: fps: expected a signed 64-bit integer"},
        FailureCase{"fpsBeyondInt64", R"({"outputDir":"o","source":{"kind":"display"},"fps":9223372036854775808,"systemAudio":true})",
                    "config: fps: expected a signed 64-bit integer"},
        FailureCase{"negativeDisplay", withSource("displayId", -1), std::string("config: source.displayId: ") + kUInt32},
        FailureCase{"displayBeyondUInt32", withSource("displayId", 4294967296ull), std::string("config: source.displayId: ") + kUInt32},
        FailureCase{"fractionalDisplay", withSource("displayId", 1.5), std::string("config: source.displayId: ") + kUInt32},
        FailureCase{"hugeDisplay", withSource("displayId", 1e300), std::string("config: source.displayId: ") + kUInt32},
        FailureCase{"boolDisplay", withSource("displayId", true), std::string("config: source.displayId: ") + kUInt32},
        FailureCase{"negativeWindow", withSource("windowId", -5), std::string("config: source.windowId: ") + kUInt32},
        FailureCase{"pidBeyondInt32", withMember("excludePid", 2147483648ll), "config: excludePid: expected a signed 32-bit integer"},
        FailureCase{"pidBelowInt32", withMember("excludePid", -2147483649ll), "config: excludePid: expected a signed 32-bit integer"},
        FailureCase{"maxWidthString", withMember("maxWidth", "wide"), "config: maxWidth: expected a signed 64-bit integer"},
        FailureCase{"micIdNumber", withMember("micId", 3), "config: micId: expected a string"},
        FailureCase{"cameraIdBool", withMember("cameraId", false), "config: cameraId: expected a string"},
        FailureCase{"noOutputDir", without("outputDir"), "config: outputDir: missing"},
        FailureCase{"nullOutputDir", withMember("outputDir", nullptr), "config: outputDir: must not be null"},
        FailureCase{"outputDirNumber", withMember("outputDir", 5), "config: outputDir: expected a string"},
        FailureCase{"noSource", without("source"), "config: source: missing"},
        FailureCase{"sourceNotObject", withMember("source", json::array()), "config: source: expected an object"},
        FailureCase{"noKind", withMember("source", json{{"displayId", 1}}), "config: source.kind: missing"},
        FailureCase{"nullKind", withSource("kind", nullptr), "config: source.kind: must not be null"},
        FailureCase{"rectNotObject", withSource("rect", 4), "config: source.rect: expected an object"},
        FailureCase{"rectWithoutX", rectWithout("x"), "config: source.rect.x: missing"},
        FailureCase{"rectWithoutY", rectWithout("y"), "config: source.rect.y: missing"},
        FailureCase{"rectWithoutWidth", rectWithout("width"), "config: source.rect.width: missing"},
        FailureCase{"rectWithoutHeight", rectWithout("height"), "config: source.rect.height: missing"},
        FailureCase{"rectNullHeight", withSource("rect", json{{"x", 0}, {"y", 0}, {"width", 1}, {"height", nullptr}}),
                    "config: source.rect.height: must not be null"},
        FailureCase{"rectStringX", withSource("rect", json{{"x", "0"}, {"y", 0}, {"width", 1}, {"height", 1}}),
                    "config: source.rect.x: expected a number"},
        // Reading order decides which failure is reported.
        FailureCase{"outputDirBeforeSystemAudio", R"({"source":{"kind":"display"},"systemAudio":"yes"})",
                    "config: outputDir: missing"},
        FailureCase{"sourceBeforeFps", R"({"outputDir":"o","source":{"kind":"display","displayId":-1},"fps":"x"})",
                    std::string("config: source.displayId: ") + kUInt32},
        FailureCase{"kindBeforeDisplayId", R"({"outputDir":"o","source":{"kind":1,"displayId":-1},"systemAudio":true})",
                    "config: source.kind: expected a string"},
        FailureCase{"windowBeforeRect", R"({"outputDir":"o","source":{"kind":"window","windowId":1.5,"rect":{}},"systemAudio":true})",
                    std::string("config: source.windowId: ") + kUInt32},
        FailureCase{"fpsBeforeSystemAudio", R"({"outputDir":"o","source":{"kind":"display"},"fps":1.5})",
                    "config: fps: expected a signed 64-bit integer"},
        FailureCase{"systemAudioBeforeMic", R"({"outputDir":"o","source":{"kind":"display"},"micId":1})",
                    "config: systemAudio: missing"},
        FailureCase{"micBeforeCamera", R"({"outputDir":"o","source":{"kind":"display"},"systemAudio":true,"micId":1,"cameraId":2})",
                    "config: micId: expected a string"},
        FailureCase{"pidBeforeMaxWidth", R"({"outputDir":"o","source":{"kind":"display"},"systemAudio":true,"excludePid":0.5,"maxWidth":"x"})",
                    "config: excludePid: expected a signed 32-bit integer"}),
    [](const testing::TestParamInfo<FailureCase>& test) { return std::string(test.param.name); });

// The parser failures carry the parser's reason, which varies; their form is fixed.
TEST(RecordConfigTest, InvalidJsonNamesTheParserReason) {
    // Five texts the parser rejects: a cut-off object with an unquoted key, empty input, a valid
    // object followed by trailing text, a string holding raw bytes the parser refuses, and a
    // number too large for a double.
    for (std::string text : {std::string("{outputDir:"), std::string(""), minimal().dump() + " x",
                             std::string("{\"outputDir\":\"\xff\xfe\"}"), std::string("[1e400]")}) {
        try {
            decodeRecordConfig(text);
            FAIL() << "decoded: " << text;
        } catch (const ConfigError& e) {
            std::string message = e.what();
            // The parser's own wording varies, so only the frame around it is fixed: the prefix, a
            // closing parenthesis, and something in between.
            EXPECT_TRUE(message.starts_with("config: not valid JSON (")) << message;
            EXPECT_TRUE(message.ends_with(")")) << message;
            EXPECT_GT(message.size(), std::string("config: not valid JSON ()").size()) << message;
            // Every byte must be printable ASCII, so the decoder cannot echo raw input bytes such
            // as the ones in the fourth text.
            for (unsigned char c : message) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << message;
        }
    }
}

// Every optional member missing from minimal() must come back disengaged; systemAudio is present
// and false.
TEST(RecordConfigTest, MinimalConfigurationLeavesEveryOptionalAbsent) {
    RecordConfig c = decodeRecordConfig(minimal().dump());
    EXPECT_EQ(c.outputDir, "/tmp/rec");
    EXPECT_EQ(c.source.kind, "display");
    EXPECT_EQ(c.source.displayId, 1u);
    EXPECT_FALSE(c.source.windowId);
    EXPECT_FALSE(c.source.rect);
    EXPECT_FALSE(c.systemAudio);
    EXPECT_FALSE(c.fps);
    EXPECT_FALSE(c.micId);
    EXPECT_FALSE(c.cameraId);
    EXPECT_FALSE(c.excludePid);
    EXPECT_FALSE(c.maxWidth);
}

// Covers the edge values that are valid: the largest uint32 for displayId, windowId 0, a negative
// excludePid and fractional rect coordinates.
TEST(RecordConfigTest, FullConfigurationDecodesEveryMember) {
    const char* text = R"({
        "outputDir": "rel/dir", "fps": 30, "systemAudio": true, "micId": "testmic", "cameraId": "Test Cam",
        "excludePid": -1, "maxWidth": 1920,
        "source": {"kind": "area", "displayId": 4294967295, "windowId": 0,
                   "rect": {"x": -10.5, "y": 20, "width": 640.25, "height": 0}}})";
    RecordConfig c = decodeRecordConfig(text);
    EXPECT_EQ(c.outputDir, "rel/dir");
    EXPECT_EQ(c.source.kind, "area");
    EXPECT_EQ(c.source.displayId, 4294967295u);
    // Comparing an optional with 0u holds only when it is engaged, so this tells a present 0 apart
    // from an absent windowId.
    EXPECT_EQ(c.source.windowId, 0u);
    ASSERT_TRUE(c.source.rect);
    // Rect members are kept as doubles in the order x, y, width, height, so -10.5 and 640.25
    // survive unrounded.
    EXPECT_EQ(*c.source.rect, (RectJSON{-10.5, 20, 640.25, 0}));
    EXPECT_EQ(c.fps, 30);
    EXPECT_TRUE(c.systemAudio);
    EXPECT_EQ(c.micId, "testmic");
    EXPECT_EQ(c.cameraId, "Test Cam");
    EXPECT_EQ(c.excludePid, -1);
    EXPECT_EQ(c.maxWidth, 1920);
}

// An explicit null for an optional member reads the same as leaving the key out, at both the top
// level and inside source.
TEST(RecordConfigTest, NullOptionalsAreAbsent) {
    json j = minimal();
    for (const char* key : {"fps", "micId", "cameraId", "excludePid", "maxWidth"}) j[key] = nullptr;
    j["source"]["windowId"] = nullptr;
    j["source"]["rect"] = nullptr;
    RecordConfig c = decodeRecordConfig(j.dump());
    EXPECT_FALSE(c.fps);
    EXPECT_FALSE(c.micId);
    EXPECT_FALSE(c.cameraId);
    EXPECT_FALSE(c.excludePid);
    EXPECT_FALSE(c.maxWidth);
    EXPECT_FALSE(c.source.windowId);
    EXPECT_FALSE(c.source.rect);
    // displayId is nulled only after the first decode, so a null id is checked on its own as well.
    j["source"]["displayId"] = nullptr;
    EXPECT_FALSE(decodeRecordConfig(j.dump()).source.displayId);
}

TEST(RecordConfigTest, IntegerBoundsDecode) {
    struct Bound {
        std::string text;
        int64_t fps;
        int32_t pid;
    };
    // Whole numbers written with a fraction or exponent count as integers.
    for (const Bound& b : std::vector<Bound>{
             {R"("fps":-9223372036854775808,"excludePid":-2147483648)", INT64_MIN, INT32_MIN},
             {R"("fps":9223372036854775807,"excludePid":2147483647)", INT64_MAX, INT32_MAX},
             {R"("fps":30.0,"excludePid":-1.0)", 30, -1},
             {R"("fps":3e1,"excludePid":-0.0)", 30, 0},
             {R"("fps":-5,"excludePid":0)", -5, 0},
         }) {
        // An empty outputDir and a display source without displayId still decode, because decoding
        // checks types only.
        std::string text = R"({"outputDir":"","source":{"kind":"display"},"systemAudio":true,)" + b.text + "}";
        RecordConfig c = decodeRecordConfig(text);
        EXPECT_EQ(c.fps, b.fps) << text;
        EXPECT_EQ(c.excludePid, b.pid) << text;
    }
    // 4294967295.0 is whole, so it is accepted as the uint32 maximum, just as 30.0 and 3e1 were
    // accepted for fps above.
    EXPECT_EQ(decodeRecordConfig(withSource("displayId", 4294967295.0)).source.displayId, 4294967295u);
    EXPECT_EQ(decodeRecordConfig(withSource("displayId", 0)).source.displayId, 0u);
}

// The decoder rejects a rect without height whatever the kind, even the unknown "Display", so rect
// members are read regardless of any rule tied to the kind.
TEST(RecordConfigTest, RectWithoutAMemberFailsForEveryKind) {
    for (const char* kind : {"display", "window", "area", "Display"}) {
        json j = minimal();
        j["source"]["kind"] = kind;
        j["source"]["rect"] = {{"x", 0}, {"y", 0}, {"width", 5}};
        EXPECT_THROW(decodeRecordConfig(j.dump()), ConfigError) << kind;
    }
}

// Unknown keys at the top level, in source and in rect are skipped rather than rejected.
TEST(RecordConfigTest, ExtraKeysAreIgnoredAtEveryLevel) {
    json j = minimal();
    j["title"] = "x";
    j["source"]["title"] = {1, 2};
    j["source"]["rect"] = {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"depth", "deep"}};
    // Keys are matched exactly, so "SystemAudio" is just another extra key and systemAudio keeps
    // the false from minimal().
    j["SystemAudio"] = "ignored: keys are case-sensitive";
    RecordConfig c = decodeRecordConfig(j.dump());
    EXPECT_EQ(c.source.rect, (RectJSON{1, 2, 3, 4}));
    EXPECT_FALSE(c.systemAudio);
}

// An empty path, a negative fps, an unknown kind and a negative height all decode; the rules about
// kind are left to checkRecordConfig, as the last suite shows.
TEST(RecordConfigTest, NothingIsValidatedBeyondTheType) {
    json j = minimal();
    j["outputDir"] = "";
    j["fps"] = -30;
    j["source"]["kind"] = "Display";
    j["source"]["rect"] = {{"x", 0}, {"y", 0}, {"width", 0}, {"height", -1}};
    RecordConfig c = decodeRecordConfig(j.dump());
    EXPECT_EQ(c.outputDir, "");
    EXPECT_EQ(c.fps, -30);
    EXPECT_EQ(c.source.kind, "Display");
    EXPECT_EQ(c.source.rect, (RectJSON{0, 0, 0, -1}));
}

// When a key repeats, the later value replaces the earlier one, both for strings and for booleans.
TEST(RecordConfigTest, DuplicateKeyKeepsTheLastValue) {
    RecordConfig c = decodeRecordConfig(
        R"({"outputDir":"a","outputDir":"b","source":{"kind":"display"},"systemAudio":false,"systemAudio":true})");
    EXPECT_EQ(c.outputDir, "b");
    EXPECT_TRUE(c.systemAudio);
}

TEST(RecordConfigTest, TextKeepsUnicodeAndEscapes) {
    RecordConfig c = decodeRecordConfig(
        R"({"outputDir":"/tmp/Aufnahme \u00e9\/x","source":{"kind":"window","windowId":7},"systemAudio":true,"micId":"Mic \"1\""})");
    EXPECT_EQ(c.outputDir, "/tmp/Aufnahme \xc3\xa9/x");
    EXPECT_EQ(c.micId, "Mic \"1\"");
    EXPECT_EQ(c.source.windowId, 7u);
}

// The rules between members, applied after decoding: each source kind with
// what it needs, and the message of each failure.
struct CheckCase {
    // The whole source object for one case; it replaces minimal()'s source before decoding.
    const char* name;
    json source;
    std::string message;  // empty: accepted
};

class RecordConfigCheck : public testing::TestWithParam<CheckCase> {};

// Every source here must decode first; only checkRecordConfig's verdict differs between cases, so
// a decode failure would surface as an uncaught exception.
TEST_P(RecordConfigCheck, AcceptsEachKindWithWhatItNeeds) {
    json j = minimal();
    j["source"] = GetParam().source;
    RecordConfig c = decodeRecordConfig(j.dump());
    // An empty expected message means the config must be accepted without throwing.
    if (GetParam().message.empty()) {
        EXPECT_NO_THROW(checkRecordConfig(c)) << j;
        return;
    }
    try {
        checkRecordConfig(c);
        FAIL() << "accepted: " << j;
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.what(), GetParam().message);
    }
}

// A valid 10x10 rect for the cases that need one; its values are never checked against a display.
const json kRect = {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};

// A display needs displayId, an area needs both displayId and rect, and a window is accepted with
// or without windowId. Kind matching is exact, so "Display", "" and "screen" are all unknown, and
// that message is "unknown source kind " followed by the kind.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordConfigCheck,
    testing::Values(CheckCase{"display", {{"kind", "display"}, {"displayId", 0}}, ""},
                    CheckCase{"window", {{"kind", "window"}, {"windowId", 3}}, ""},
                    CheckCase{"windowChosenByTheDesktop", {{"kind", "window"}}, ""},
                    CheckCase{"area", {{"kind", "area"}, {"displayId", 1}, {"rect", kRect}}, ""},
                    CheckCase{"displayWithoutId", {{"kind", "display"}, {"windowId", 3}}, "config: source.displayId: missing"},
                    CheckCase{"areaWithoutId", {{"kind", "area"}, {"rect", kRect}}, "config: source.displayId: missing"},
                    CheckCase{"areaWithoutRect", {{"kind", "area"}, {"displayId", 1}}, "config: source.rect: missing"},
                    CheckCase{"capitalised", {{"kind", "Display"}, {"displayId", 1}}, "unknown source kind Display"},
                    CheckCase{"empty", {{"kind", ""}, {"displayId", 1}}, "unknown source kind "},
                    CheckCase{"screen", {{"kind", "screen"}, {"displayId", 1}}, "unknown source kind screen"}),
    [](const testing::TestParamInfo<CheckCase>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quill
