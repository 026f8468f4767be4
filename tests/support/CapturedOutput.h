#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill::test {

// Points the standard-output channel (Output) or the diagnostic log (capLog)
// at a temporary file while it lives, so a test can read what was written.
// Back to standard output or standard error afterwards.
class CapturedOutput {
public:
    enum class Channel { output, log };
    explicit CapturedOutput(Channel channel);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string text() const;
    std::vector<std::string> lines() const;
    // The output lines as JSON objects (a line that does not parse is null).
    std::vector<nlohmann::json> json() const;
    // The "message" of every "warning" line, in order.
    std::vector<std::string> warnings() const;
    // How many lines are exactly `line`.
    int count(const std::string& line) const;
    // Forgets what was written so far; call while nothing writes.
    void clear();

private:
    struct CloseFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    Channel channel_;
    std::unique_ptr<std::FILE, CloseFile> file_;
};

}  // namespace quill::test
