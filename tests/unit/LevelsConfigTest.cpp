// The live-status settings of `record` and the configuration of `levels`.
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/RecordConfig.h"

namespace quill {
namespace {

using nlohmann::json;

// A minimal record config with neither status nor levels, so each case decides whether those keys
// appear at all.
json recording() {
    return json{{"outputDir", "/tmp/rec"}, {"source", {{"kind", "display"}}}, {"systemAudio", true}};
}

TEST(LevelsConfigTest, StatusAndLevelsOfARecordingAreOffUnlessAsked) {
    struct Case {
        json status, levels;  // null: absent
        bool wantStatus, wantLevels;
    };
    // Both an absent key and an explicit false give false; only true turns a setting on.
    const Case cases[] = {
        {nullptr, nullptr, false, false},
        {true, nullptr, true, false},
        {nullptr, true, false, true},
        {true, true, true, true},
        {false, false, false, false},
    };
    for (const auto& c : cases) {
        json text = recording();
        if (!c.status.is_null()) text["status"] = c.status;
        if (!c.levels.is_null()) text["levels"] = c.levels;
        RecordConfig config = decodeRecordConfig(text.dump());
        EXPECT_EQ(config.status, c.wantStatus) << text;
        EXPECT_EQ(config.levels, c.wantLevels) << text;
    }
    json bad = recording();
    // A number is rejected rather than read as a truth value, and the message names the key that
    // failed.
    bad["status"] = 1;
    // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees a
    // ConfigError.
    EXPECT_THROW(
        try { decodeRecordConfig(bad.dump()); } catch (const ConfigError& e) {
            EXPECT_STREQ(e.what(), "config: status: expected true or false");
            throw;
        },
        ConfigError);
    bad = recording();
    bad["levels"] = "yes";
    EXPECT_THROW(
        try { decodeRecordConfig(bad.dump()); } catch (const ConfigError& e) {
            EXPECT_STREQ(e.what(), "config: levels: expected true or false");
            throw;
        },
        ConfigError);
}

TEST(LevelsConfigTest, ALevelCheckNamesAMicrophoneOrTheSystemSoundOrBoth) {
    struct Case {
        std::string text;
        std::optional<std::string> micId;
        bool systemAudio;
        std::optional<std::string> error;
    };
    // Null micId counts as absent, extra keys are ignored, and systemAudio false alone fails the
    // same way as an empty object.
    const Case cases[] = {
        {R"({"micId":"testmic"})", "testmic", false, std::nullopt},
        {R"({"systemAudio":true})", std::nullopt, true, std::nullopt},
        {R"({"micId":"Built-in Audio","systemAudio":true,"other":1})", "Built-in Audio", true, std::nullopt},
        {R"({"micId":null,"systemAudio":true})", std::nullopt, true, std::nullopt},
        {R"({})", std::nullopt, false, R"(config: expected micId or "systemAudio": true)"},
        {R"({"systemAudio":false})", std::nullopt, false, R"(config: expected micId or "systemAudio": true)"},
        {R"({"micId":3})", std::nullopt, false, "config: micId: expected a string"},
        {R"({"micId":"m","systemAudio":"yes"})", std::nullopt, false, "config: systemAudio: expected true or false"},
        {R"([1])", std::nullopt, false, "config: expected a JSON object"},
    };
    for (const auto& c : cases) {
        try {
            LevelsConfig config = decodeLevelsConfig(c.text);
            EXPECT_FALSE(c.error) << c.text;
            EXPECT_EQ(config.micId, c.micId) << c.text;
            EXPECT_EQ(config.systemAudio, c.systemAudio) << c.text;
        } catch (const ConfigError& e) {
            // Wrapping the message in an optional lets a case that expected success report the
            // unexpected error text.
            EXPECT_EQ(std::optional<std::string>(e.what()), c.error) << c.text;
        }
    }
    // Truncated JSON that cannot be parsed also surfaces as ConfigError.
    EXPECT_THROW(decodeLevelsConfig("{\"micId\":"), ConfigError);
}

}  // namespace
}  // namespace quill
