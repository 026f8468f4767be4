#pragma once
#include <optional>
#include <string>
#include <vector>

namespace quill::test {

// How a screen recorder reports a video writer whose append fails: with the
// writer's own error, and with none (the recorder names the track instead).
struct VideoAppendFailure {
    std::optional<std::string> writerError;
    std::string warning;
    std::string stopError;
};

inline const std::vector<VideoAppendFailure>& videoAppendFailures() {
    static const std::vector<VideoAppendFailure> cases = {
        {"disk full", "Capture stopped: could not write video (disk full)", "Could not write recording: disk full"},
        {std::nullopt, "Capture stopped: could not write video (Could not write recording: video)",
         "Could not write recording: video"},
    };
    return cases;
}

}  // namespace quill::test
