/*
 * Writes one input event as JSON: the time and type always, and each optional member only when it
 * is set.
 */
#include "model/InputEventJSON.h"

namespace quill {

void to_json(nlohmann::json& j, const InputEventJSON& e) {
    j = nlohmann::json{{"t", e.t}, {"type", e.type}};
    if (e.x) j["x"] = *e.x;
    if (e.y) j["y"] = *e.y;
    if (e.button) j["button"] = *e.button;
    if (e.shortcut) j["shortcut"] = *e.shortcut;
    if (e.dy) j["dy"] = *e.dy;
}

}  // namespace quill
