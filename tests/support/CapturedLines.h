#pragma once
#include <string>
#include <vector>

#include "support/CapturedOutput.h"

namespace quill::test {

// The output channel and the diagnostics both captured for the lifetime of
// the object, read back as the lines a device test checks.
class CapturedLines {
public:
    // Every line written to the output channel so far.
    std::vector<std::string> outputLines() const { return output_.lines(); }
    // The "message" of every "warning" line so far, in order.
    std::vector<std::string> warnings() const { return output_.warnings(); }
    // Every diagnostic line so far, without the "[capture] " prefix.
    std::vector<std::string> diagnostics() const;

private:
    CapturedOutput output_{CapturedOutput::Channel::output};
    CapturedOutput log_{CapturedOutput::Channel::log};
};

}  // namespace quill::test
