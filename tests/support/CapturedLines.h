#pragma once
#include <string>
#include <vector>

namespace quill::test {

// Points the output channel and the diagnostics at private files for the
// lifetime of the object (standard output and error again afterwards), so a
// test can read back what was written.
class CapturedLines {
public:
    CapturedLines();
    ~CapturedLines();
    CapturedLines(const CapturedLines&) = delete;
    CapturedLines& operator=(const CapturedLines&) = delete;

    // Every line written to the output channel so far.
    std::vector<std::string> outputLines() const;
    // The "message" of every "warning" line so far, in order.
    std::vector<std::string> warnings() const;
    // Every diagnostic line so far, without the "[capture] " prefix.
    std::vector<std::string> diagnostics() const;

private:
    int output_ = -1;
    int log_ = -1;
};

}  // namespace quill::test
