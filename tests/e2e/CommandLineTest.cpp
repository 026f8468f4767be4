// The command line of the real binary: one-shot commands, misuse and
// configuration errors.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/DesktopTest.h"

namespace quill::test {
namespace {

using nlohmann::json;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> withBinary(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {quillBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A name for a parameterised case from free text.
std::string caseName(const std::string& text) {
    std::string name;
    for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name.empty() ? "empty" : name;
}

std::string argumentsText(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) text += (text.empty() ? "" : " ") + (arg.empty() ? std::string("''") : arg);
    return text.empty() ? "no arguments" : text;
}

// Standard output must be exactly one JSON object, terminated by a line feed.
json onlyObject(const ProcessResult& result) {
    EXPECT_FALSE(result.timedOut) << result.err;
    auto lines = linesOf(result.out);
    EXPECT_EQ(lines.size(), 1u) << "stdout:\n" << result.out << "stderr:\n" << result.err;
    EXPECT_TRUE(!result.out.empty() && result.out.back() == '\n') << result.out;
    if (lines.empty()) return json();
    json parsed = json::parse(lines[0], nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << lines[0];
    return parsed;
}

// --- version ---------------------------------------------------------------

class VersionTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(VersionTest, PrintsTheVersionAndIgnoresFurtherArguments) {
    ProcessResult result = runProcess(withBinary(GetParam()), baseEnvironment(), "", 20);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "{\"version\":\"0.1.0\"}\n");
}

INSTANTIATE_TEST_SUITE_P(Arguments, VersionTest,
                         ::testing::Values(std::vector<std::string>{"version"},
                                           std::vector<std::string>{"version", "extra", "--flag"},
                                           std::vector<std::string>{"version", "record", "{}"}),
                         [](const auto& test) { return caseName(argumentsText(test.param)); });

// --- --help and --version ------------------------------------------------

json schemaOf(const std::string& name) {
    std::ifstream file(std::string(QUILL_SOURCE_DIR) + "/schema/" + name + ".schema.json");
    return json::parse(file);
}

class HelpTest : public ::testing::TestWithParam<std::string> {};

// The usage text, for a person at a terminal: every command, every
// configuration key the schemas declare, every line type, the standard-input
// words and the exit statuses.
TEST_P(HelpTest, PrintsTheUsageWithEverythingTheProtocolHas) {
    ProcessResult result = runProcess(withBinary({GetParam()}), baseEnvironment(), "", 20);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string& text = result.out;
    ASSERT_TRUE(text.starts_with("Usage: quill-capture ")) << text;
    std::vector<std::string> words = {"list-sources", "list-devices", "screen-access", "version", "record", "levels",
                                      "stop", "pause", "resume", "--help", "--version"};
    for (const char* schema : {"record-config", "levels-config"})
        for (const auto& [key, value] : schemaOf(schema)["properties"].items()) words.push_back(key);
    for (const auto& [name, line] : schemaOf("output-line")["$defs"].items())
        if (line.contains("properties") && line["properties"].contains("type"))
            words.push_back(line["properties"]["type"]["const"].get<std::string>());
    for (const auto& word : words) EXPECT_NE(text.find(word), std::string::npos) << "no " << word << " in\n" << text;
    for (const char* status : {"\n  0 ", "\n  1 ", "\n  64 "}) EXPECT_NE(text.find(status), std::string::npos) << status;
    for (const auto& line : linesOf(text)) EXPECT_LE(line.size(), 80u) << line;
}

INSTANTIATE_TEST_SUITE_P(Flags, HelpTest, ::testing::Values("--help", "-h"),
                         [](const auto& test) { return caseName(test.param); });

TEST(VersionFlagTest, PrintsTheNameAndTheVersionTheCommandPrints) {
    ProcessResult flag = runProcess(withBinary({"--version"}), baseEnvironment(), "", 20);
    ProcessResult command = runProcess(withBinary({"version"}), baseEnvironment(), "", 20);
    EXPECT_EQ(flag.status, 0) << flag.err;
    json version = onlyObject(command);
    EXPECT_EQ(flag.out, "quill-capture " + version.value("version", "?") + "\n");
}

// --- usage errors ----------------------------------------------------------

struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const UsageCase& usage, std::ostream* out) { *out << argumentsText(usage.args); }

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, WritesOneErrorLineAndExits64) {
    ProcessResult result = runProcess(withBinary(GetParam().args), baseEnvironment(), "", 20);
    EXPECT_EQ(result.status, 64) << result.err;
    EXPECT_EQ(onlyObject(result), (json{{"type", "error"}, {"message", GetParam().message}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    ::testing::Values(UsageCase{{}, "usage: quill-capture <list-sources|list-devices|record> [config]"},
                      UsageCase{{"record"}, "record needs a JSON config argument"},
                      UsageCase{{"Version"}, "unknown command Version"},
                      UsageCase{{"LIST-SOURCES"}, "unknown command LIST-SOURCES"},
                      UsageCase{{"--Help"}, "unknown command --Help"},
                      UsageCase{{"-v"}, "unknown command -v"},
                      UsageCase{{"", "version"}, "unknown command "}),
    [](const auto& test) { return caseName(argumentsText(test.param.args)); });

// --- screen-access ---------------------------------------------------------

// A bare X server: no window manager, no sound.
DesktopOptions bareDesktop() { return silentDesktop({.windowManager = false}); }

class ScreenAccessTest : public DesktopTest {
protected:
    ScreenAccessTest() : DesktopTest(bareDesktop()) {}
};

TEST_F(ScreenAccessTest, GrantedOnAReachableXServer) {
    TestDesktop desktop(bareDesktop());

    ProcessResult result = desktop.run({quillBinary(), "screen-access"}, "", 20);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "{\"screen\":true}\n");
}

class ScreenAccessWithoutDisplayTest : public ::testing::TestWithParam<bool> {};

TEST_P(ScreenAccessWithoutDisplayTest, DeniedWithoutPrompting) {
    Environment env = baseEnvironment();
    if (GetParam()) env["DISPLAY"] = "";
    ProcessResult result = runProcess({quillBinary(), "screen-access"}, env, "", 20);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "{\"screen\":false}\n");
}

INSTANTIATE_TEST_SUITE_P(Display, ScreenAccessWithoutDisplayTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Empty" : "Unset"; });

// --- configuration errors --------------------------------------------------

struct ConfigCase {
    std::string name;
    std::string config;   // "$OUT" stands for the output directory
};

void PrintTo(const ConfigCase& config, std::ostream* out) { *out << config.name; }

// --- the media module ------------------------------------------------------

class MediaModuleTest : public DesktopTest {
protected:
    MediaModuleTest() : DesktopTest(bareDesktop()) {}
};

// A program without its media module still answers, and a recording fails
// with one error line that names the module and what the loader said,
// leaving nothing behind.
TEST_F(MediaModuleTest, AProgramWithoutItsModuleAnswersAndARecordingSaysWhatIsMissing) {
    TestDesktop desktop(bareDesktop());
    const std::filesystem::path alone = desktop.tempPath("alone");
    std::filesystem::create_directories(alone / "bin");
    std::filesystem::copy_file(quillBinary(), alone / "bin" / "quill-capture");
    const std::string program = (alone / "bin" / "quill-capture").string();

    ProcessResult listed = desktop.run({program, "list-sources"}, "", 20);
    ASSERT_EQ(listed.status, 0) << listed.err;
    json sources = json::parse(listed.out);
    json config = {{"outputDir", desktop.tempPath("rec")},
                   {"source", {{"kind", "display"}, {"displayId", sources["displays"][0]["id"]}}},
                   {"systemAudio", false}};
    ProcessResult result = desktop.run({program, "record", config.dump()}, "", 30);
    EXPECT_EQ(result.status, 1) << result.err;
    auto lines = linesOf(result.out);   // progress lines, then the error
    ASSERT_FALSE(lines.empty()) << result.err;
    json error = json::parse(lines.back(), nullptr, false);
    EXPECT_EQ(error.value("type", ""), "error") << result.out;
    const std::string message = error.value("message", "");
    EXPECT_NE(message.find("cannot load the media module ("), std::string::npos) << message;
    EXPECT_NE(message.find("libquill-capture-media.so"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(desktop.tempPath("rec")));
}

class ConfigErrorTest : public DesktopTest, public ::testing::WithParamInterface<ConfigCase> {
protected:
    ConfigErrorTest() : DesktopTest(bareDesktop()) {}
};

TEST_P(ConfigErrorTest, WritesOneErrorLineExits1AndCreatesNothing) {
    TestDesktop desktop(bareDesktop());

    const std::string parent = desktop.tempPath("recordings");
    std::string config = GetParam().config;
    for (auto at = config.find("$OUT"); at != std::string::npos; at = config.find("$OUT"))
        config.replace(at, 4, parent + "/one");

    // "stop" right away, so a configuration that wrongly decodes still ends.
    ProcessResult result = desktop.run({quillBinary(), "record", config}, "stop\n", 30);
    EXPECT_EQ(result.status, 1) << result.err;
    json error = onlyObject(result);
    EXPECT_EQ(error.value("type", ""), "error") << error;
    ASSERT_TRUE(error.contains("message") && error["message"].is_string()) << error;
    EXPECT_FALSE(error["message"].get<std::string>().empty());
    EXPECT_EQ(error.size(), 2u) << error;
    EXPECT_FALSE(std::filesystem::exists(parent)) << "the output directory was created";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigErrorTest,
    ::testing::Values(
        ConfigCase{"InvalidJson", R"({"outputDir":"$OUT","source":{"kind":"display","displayId":1},)"},
        ConfigCase{"NotAnObject", R"(["$OUT"])"},
        ConfigCase{"MissingSystemAudio", R"({"outputDir":"$OUT","source":{"kind":"display","displayId":1}})"},
        ConfigCase{"NullSystemAudio",
                   R"({"outputDir":"$OUT","source":{"kind":"display","displayId":1},"systemAudio":null})"},
        ConfigCase{"NegativeDisplayId",
                   R"({"outputDir":"$OUT","source":{"kind":"display","displayId":-1},"systemAudio":false})"},
        ConfigCase{"RectWithoutHeight",
                   R"({"outputDir":"$OUT","source":{"kind":"display","displayId":1,)"
                   R"("rect":{"x":0,"y":0,"width":10}},"systemAudio":false})"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace quill::test
