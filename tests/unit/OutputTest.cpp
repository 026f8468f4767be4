/*
 * Checks that Output writes each event, error and result as one JSON object per line, and that
 * reporter steps also write a diagnostic line to the log descriptor. The fixture points both the
 * output and log descriptors at temporary files in SetUp and restores the standard streams in
 * TearDown. objects() reads the captured output back, splits it on line feeds and parses each
 * line, so every test compares parsed objects rather than raw text. The last test runs six writer
 * threads at once and checks that no line is torn and that each thread's lines keep their order.
 */
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "base/HelperError.h"
#include "app/Output.h"
#include "model/RecordConfig.h"

namespace quill {
namespace {

using nlohmann::json;

// A temporary file that stands in for standard output or standard error.
class CaptureFile {
public:
    CaptureFile() : file_(std::tmpfile()) {}
    ~CaptureFile() {
        if (file_) std::fclose(file_);
    }
    int fd() const { return fileno(file_); }
    std::string contents() const {
        std::string text;
        char buffer[4096];
        off_t at = 0;
        // pread reads at an explicit offset, so the file position the writers use is never moved;
        // a 5000-byte file takes reads of 4096 and 904 bytes, then 0 ends the loop, as does -1 on
        // error.
        for (ssize_t n; (n = ::pread(fd(), buffer, sizeof buffer, at)) > 0; at += n) text.append(buffer, n);
        return text;
    }

private:
    std::FILE* file_;
};

// Splits on line feeds; every line must end with one, so no remainder.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // For "a\nb\n", "a" is pushed and start becomes 2, then "b" is pushed and start becomes 4, the
    // size; for "a\nb" start stays at 2, so the expectation fails and "b" is not returned.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "output does not end with a line feed";
    return lines;
}

class OutputTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(out_.fd(), -1);
        ASSERT_NE(log_.fd(), -1);
        // Both descriptors are redirected before any test body runs, so nothing written during the
        // test reaches the real terminal.
        Output::setDescriptor(out_.fd());
        setLogDescriptor(log_.fd());
    }
    void TearDown() override {
        // Restored so that later tests and the test runner's own output go to the standard streams
        // again.
        Output::setDescriptor(STDOUT_FILENO);
        setLogDescriptor(STDERR_FILENO);
    }
    std::vector<json> objects() {
        std::vector<json> result;
        // json::parse throws on a malformed line, which fails the test.
        for (const auto& line : linesOf(out_.contents())) result.push_back(json::parse(line));
        return result;
    }
    // The only line written, as an object.
    json onlyObject() {
        auto all = objects();
        EXPECT_EQ(all.size(), 1u);
        // An empty result yields a null object, so the comparison fails instead of reading past
        // the end.
        return all.empty() ? json() : all.front();
    }

    CaptureFile out_, log_;
};

TEST_F(OutputTest, EventTypeReplacesATypeInTheFields) {
    // The fields carry their own "type", but the first argument replaces it.
    Output::event("warning", {{"type", "progress"}, {"message", "m"}});
    EXPECT_EQ(onlyObject(), (json{{"type", "warning"}, {"message", "m"}}));
}

TEST_F(OutputTest, EventWithoutFieldsHoldsOnlyTheType) {
    Output::event("started");
    EXPECT_EQ(onlyObject(), (json{{"type", "started"}}));
}

TEST_F(OutputTest, ErrorLineCarriesTheDescriptionOfEveryError) {
    struct Case {
        std::exception_ptr error;
        std::string message;
    };
    std::vector<Case> cases = {
        {std::make_exception_ptr(HelperError::usage("record needs a JSON config argument")),
         "record needs a JSON config argument"},
        {std::make_exception_ptr(HelperError::sourceNotFound("display 7")), "Capture source not found: display 7"},
        {std::make_exception_ptr(HelperError::writer("cannot add video input")),
         "Could not write recording: cannot add video input"},
        {std::make_exception_ptr(HelperError::noFrames()),
         "No video frames were captured. Check that the display can be read."},
        {std::make_exception_ptr(HelperError::screenPermission()),
         "Screen Recording permission is not active (the display cannot be read)."},
        {std::make_exception_ptr(PlatformError("cannot create /x: Permission denied")),
         "cannot create /x: Permission denied"},
        {std::make_exception_ptr(ConfigError("config: systemAudio: missing")), "config: systemAudio: missing"},
        // An empty description still makes a line.
        {std::make_exception_ptr(HelperError::usage("")), ""},
        {std::make_exception_ptr(PlatformError("")), ""},
    };
    // Every case is written before any is read back, so the i-th line must match the i-th case,
    // including the two with an empty description.
    for (const auto& c : cases) Output::error(c.error);
    auto all = objects();
    ASSERT_EQ(all.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(all[i], (json{{"type", "error"}, {"message", cases[i].message}}));
}

TEST_F(OutputTest, ErrorOfAnExceptionObjectUsesItsDescription) {
    // This overload takes the exception object itself rather than an exception_ptr.
    Output::error(HelperError::sourceNotFound("window"));
    EXPECT_EQ(onlyObject()["message"], "Capture source not found: window");
}

TEST_F(OutputTest, HelperErrorWhatIsItsDescription) {
    for (const auto& e : {HelperError::usage("u"), HelperError::sourceNotFound("s"), HelperError::writer("w"),
                          HelperError::noFrames(), HelperError::screenPermission()}) {
        EXPECT_EQ(e.what(), e.errorDescription());
        EXPECT_EQ(describe(e), e.errorDescription());
    }
}

TEST_F(OutputTest, StepWritesTheDiagnosticAndTheProgressLine) {
    Output::reporter().step("content");
    // The log receives plain text with a bracketed prefix, while the output receives the JSON
    // progress object.
    EXPECT_EQ(log_.contents(), "[capture] step: content\n");
    EXPECT_EQ(onlyObject(), (json{{"type", "progress"}, {"step", "content"}}));
}

TEST_F(OutputTest, ResultObjectHasNoType) {
    Output::json(json{{"version", "0.1.0"}});
    // Compares exact bytes: a compact dump with no spaces, a trailing line feed and no "type"
    // member added.
    EXPECT_EQ(out_.contents(), "{\"version\":\"0.1.0\"}\n");
}

TEST_F(OutputTest, TextThatIsNotUtf8LosesOnlyThatLine) {
    // The first event's message is invalid UTF-8, so only the second event's line may appear.
    Output::event("warning", {{"message", "\xff\xfe"}});
    Output::event("warning", {{"message", "ok"}});
    EXPECT_EQ(onlyObject()["message"], "ok");
}

TEST_F(OutputTest, LinesStayWholeUnderConcurrentWriters) {
    // 6 threads times 300 lines gives 1800 lines expected.
    constexpr int kThreads = 6, kLines = 300;
    // Long enough that a torn write would show.
    const std::string padding(2000, 'p');
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // Odd i writes a 2000-byte warning that also names its thread and index; even i
                // writes an error whose message encodes "t/i".
                if (i % 2) Output::event("warning", {{"message", padding}, {"thread", t}, {"i", i}});
                else Output::error(HelperError::writer(std::to_string(t) + "/" + std::to_string(i)));
            }
        });
    for (auto& w : writers) w.join();

    std::string text = out_.contents();
    auto lines = linesOf(text);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);  // each thread's lines arrive in its own order
    for (const auto& line : lines) {
        ASSERT_FALSE(line.empty());
        // Parses without throwing; a discarded result means two writes were interleaved within one
        // line.
        json object = json::parse(line, nullptr, false);
        ASSERT_FALSE(object.is_discarded()) << line.substr(0, 80);
        int t, i;
        if (object["type"] == "warning") {
            EXPECT_EQ(object["message"], padding);
            t = object["thread"];
            i = object["i"];
        } else {
            std::string message = object["message"];
            ASSERT_EQ(sscanf(message.c_str(), "Could not write recording: %d/%d", &t, &i), 2) << message;
        }
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Each thread writes in sequence, so its indices must run 0, 1, 2, … even though lines
        // from different threads may interleave.
        EXPECT_EQ(i, next[t]);
        next[t] = i + 1;
    }
}

}  // namespace
}  // namespace quill
