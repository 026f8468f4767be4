/*
 * Declares one input event and its JSON writer; the optional members are left out of the JSON
 * whenever they are unset.
 */
#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quill {

// One input event of "events.json".
struct InputEventJSON {
    double t = 0;
    std::string type;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> button;
    std::optional<bool> shortcut;
    std::optional<double> dy;
};

void to_json(nlohmann::json& j, const InputEventJSON& e);

}  // namespace quill
