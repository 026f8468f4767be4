#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quill {

// Where a recording tells the host what happens: "progress", "warning",
// "started" and "stopped" lines. The recorders and the session are handed one,
// so they never reach for the output channel themselves.
class Reporter {
public:
    virtual ~Reporter() = default;
    // {"type": type, ...fields}; a "type" in fields is replaced.
    virtual void event(std::string_view type, nlohmann::json fields = nlohmann::json::object()) = 0;

    void warning(const std::string& message) { event("warning", {{"message", message}}); }
    // One start-up step of a recording: a diagnostic and a "progress" line.
    void step(std::string_view name);
};

}  // namespace quill
