#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace quill::test {

// One line of the helper's standard output as JSON; null when it is not JSON.
inline nlohmann::json parse(const std::string& line) {
    try {
        return nlohmann::json::parse(line);
    } catch (const std::exception&) {
        return nlohmann::json();
    }
}

}  // namespace quill::test
