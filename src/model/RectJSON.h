/*
 * A rectangle record that converts to and from the geometry Rect member by member, compares field
 * by field, and writes JSON with x, y, width and height keys.
 */
#pragma once
#include <nlohmann/json.hpp>

#include "base/Geometry.h"

namespace quill {

// A rectangle in points, global display space.
struct RectJSON {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static RectJSON from(const Rect& r) { return {r.x, r.y, r.width, r.height}; }
    Rect cg() const { return {x, y, width, height}; }
    bool operator==(const RectJSON&) const = default;
};

inline void to_json(nlohmann::json& j, const RectJSON& r) {
    j = nlohmann::json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

}  // namespace quill
