#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/RecordConfig.h"

namespace quill {
namespace {

// Seeded, so every run feeds the same inputs.
constexpr uint32_t kSeed = 20250301;
constexpr int kRandomInputs = 1500;
constexpr int kMutatedInputs = 2500;

const std::string kValid =
    R"({"outputDir":"/tmp/r","source":{"kind":"area","displayId":1,"windowId":2,)"
    R"("rect":{"x":0,"y":0.5,"width":100,"height":1e2}},"fps":60,"systemAudio":true,)"
    R"("micId":"m","cameraId":"c","excludePid":-1,"maxWidth":3840})";

// Pieces that make JSON-like text, to reach past the parser into the decoder.
const std::vector<std::string> kTokens = {
    "{", "}", "[", "]", ":", ",", "\"", "null", "true", "false", "0", "-1", "1.5", "4294967296", "1e400",
    "-9223372036854775809", "18446744073709551616", "\"outputDir\"", "\"source\"", "\"kind\"", "\"displayId\"",
    "\"windowId\"", "\"rect\"", "\"x\"", "\"y\"", "\"width\"", "\"height\"", "\"fps\"", "\"systemAudio\"",
    "\"micId\"", "\"cameraId\"", "\"excludePid\"", "\"maxWidth\"", "\"display\"", "\"\\u0000\"", "\"\\ud800\"",
    "\xff", "\xc3\x28", "\xe2\x82", " ", "\n", "\\"};

class Fuzzer {
public:
    std::mt19937 random{kSeed};

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }

    std::string randomBytes() {
        std::string s(below(64), '\0');
        for (auto& c : s) c = static_cast<char>(below(256));
        return s;
    }

    std::string tokenSoup() {
        std::string s;
        for (size_t n = below(40); n > 0; --n) s += kTokens[below(kTokens.size())];
        return s;
    }

    std::string mutate(std::string s) {
        for (size_t n = 1 + below(4); n > 0; --n) {
            size_t at = below(s.size() + 1);
            switch (below(5)) {
            case 0:  // replace a byte
                if (at < s.size()) s[at] = static_cast<char>(below(256));
                break;
            case 1:  // insert a token
                s.insert(at, kTokens[below(kTokens.size())]);
                break;
            case 2:  // delete a run
                s.erase(at, below(8));
                break;
            case 3: {  // duplicate a run elsewhere
                std::string piece = s.substr(at, below(16));
                s.insert(below(s.size() + 1), piece);
                break;
            }
            default:  // cut
                s.resize(at);
            }
        }
        return s;
    }
};

// Every input either decodes or fails with a ConfigError whose description is
// one line of valid UTF-8 (the "error" line has to be writable).
void expectDecodesOrConfigError(const std::string& input, int& decoded, int& failed) {
    try {
        decodeRecordConfig(input);
        ++decoded;
    } catch (const ConfigError& e) {
        ++failed;
        std::string message = e.what();
        ASSERT_TRUE(message.starts_with("config: ")) << message;
        ASSERT_EQ(message.find('\n'), std::string::npos) << message;
        ASSERT_NO_THROW((void)nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict))
            << message;
    } catch (const std::exception& e) {
        FAIL() << "unexpected exception " << e.what() << " for input of " << input.size() << " bytes";
    }
}

TEST(RecordConfigFuzzTest, RandomAndMutatedInputsDecodeOrFailCleanly) {
    Fuzzer fuzz;
    int decoded = 0, failed = 0;
    for (int i = 0; i < kRandomInputs; ++i) {
        expectDecodesOrConfigError(i % 2 ? fuzz.randomBytes() : fuzz.tokenSoup(), decoded, failed);
        if (HasFatalFailure()) return;
    }
    for (int i = 0; i < kMutatedInputs; ++i) {
        expectDecodesOrConfigError(fuzz.mutate(kValid), decoded, failed);
        if (HasFatalFailure()) return;
    }
    // The mutations are small enough that some of them still decode, so the
    // decoder's member checks are reached, not just the parser.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(failed, kRandomInputs);
}

const char kEmbeddedNul[] = "{\"outputDir\":\"\0\",\"source\":{}}";

TEST(RecordConfigFuzzTest, PathologicalInputs) {
    int decoded = 0, failed = 0;
    const size_t depth = 100000;
    std::vector<std::string> inputs = {
        std::string(depth, '['),
        std::string(depth, '[') + std::string(depth, ']'),
        "{\"source\":" + std::string(depth, '{'),
        R"({"outputDir":"o","source":{"kind":"display","rect":)" + std::string(depth, '[') + std::string(depth, ']') + "}}",
        "{\"outputDir\":\"" + std::string(1 << 20, 'a'),  // a long unterminated string
        R"({"outputDir":"o","source":{"kind":"display","displayId":)" + std::string(5000, '9') + "}}",
        R"({"outputDir":"o","source":{"kind":"display","displayId":1e-99999},"systemAudio":true})",
        std::string(kEmbeddedNul, sizeof kEmbeddedNul - 1),
        "\xEF\xBB\xBF" + kValid,  // byte-order mark
    };
    for (const auto& input : inputs) {
        expectDecodesOrConfigError(input, decoded, failed);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace quill
