#include "model/RecordConfig.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace quill {
namespace {

using nlohmann::json;

// Longest parser reason we quote in an error; a reason can echo a whole
// unterminated string otherwise.
constexpr size_t kMaxReasonLength = 160;

[[noreturn]] void fail(const std::string& path, std::string_view problem) {
    throw ConfigError("config: " + path + ": " + std::string(problem));
}

// The parser's reason without its exception prefix, cut to one short line of
// printable ASCII: the "last read" part quotes raw input bytes, which may be
// invalid UTF-8 and would make the "error" line unwritable.
std::string shortReason(const std::string& what) {
    std::string_view text = what;
    if (text.starts_with("[json.exception.")) {
        auto end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    std::string reason;
    for (char c : text) {
        if (reason.size() == kMaxReasonLength) {
            reason += "...";
            break;
        }
        auto byte = static_cast<unsigned char>(c);
        reason.push_back(byte >= 0x20 && byte < 0x7f ? c : '?');
    }
    return reason;
}

std::string pathOf(const std::string& parent, const char* key) {
    return parent.empty() ? std::string(key) : parent + "." + key;
}

// The value of `key` in `object`, or nullptr when the key is missing or its
// value is null (both mean "absent" for an optional member).
const json* optionalMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& requiredMember(const json& object, const std::string& parent, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) fail(pathOf(parent, key), "missing");
    if (it->is_null()) fail(pathOf(parent, key), "must not be null");
    return *it;
}

std::string text(const json& value, const std::string& path) {
    if (!value.is_string()) fail(path, "expected a string");
    return value.get<std::string>();
}

bool boolean(const json& value, const std::string& path) {
    if (!value.is_boolean()) fail(path, "expected true or false");
    return value.get<bool>();
}

double number(const json& value, const std::string& path) {
    if (!value.is_number()) fail(path, "expected a number");
    return value.get<double>();
}

// An integer member takes a JSON number holding a whole value inside the
// range of its type. A whole number written with a fraction or an exponent
// (30.0, 3e1) is accepted like 30; a fractional one (1.5) is not.
template <typename Int>
Int integer(const json& value, const std::string& path, std::string_view expected) {
    using Limits = std::numeric_limits<Int>;
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v <= static_cast<uint64_t>(Limits::max())) return static_cast<Int>(v);
    } else if (value.is_number_integer()) {
        auto v = value.get<int64_t>();
        if (v >= static_cast<int64_t>(Limits::min()) &&
            (v < 0 || static_cast<uint64_t>(v) <= static_cast<uint64_t>(Limits::max())))
            return static_cast<Int>(v);
    } else if (value.is_number_float()) {
        double v = value.get<double>();
        // Limits::max() + 1 is a power of two, exact as a double; min() too.
        const double upper = std::ldexp(1.0, Limits::digits);
        const double lower = static_cast<double>(Limits::min());
        if (std::isfinite(v) && std::trunc(v) == v && v >= lower && v < upper) return static_cast<Int>(v);
    }
    fail(path, expected);
}

constexpr std::string_view kUInt32 = "expected an unsigned 32-bit integer";
constexpr std::string_view kInt32 = "expected a signed 32-bit integer";
constexpr std::string_view kInt64 = "expected a signed 64-bit integer";

const json& object(const json& value, const std::string& path) {
    if (!value.is_object()) fail(path, "expected an object");
    return value;
}

RectJSON decodeRect(const json& value, const std::string& path) {
    const json& rect = object(value, path);
    RectJSON r;
    r.x = number(requiredMember(rect, path, "x"), pathOf(path, "x"));
    r.y = number(requiredMember(rect, path, "y"), pathOf(path, "y"));
    r.width = number(requiredMember(rect, path, "width"), pathOf(path, "width"));
    r.height = number(requiredMember(rect, path, "height"), pathOf(path, "height"));
    return r;
}

SourceConfig decodeSource(const json& value, const std::string& path) {
    const json& source = object(value, path);
    SourceConfig s;
    s.kind = text(requiredMember(source, path, "kind"), pathOf(path, "kind"));
    if (auto v = optionalMember(source, "displayId")) s.displayId = integer<uint32_t>(*v, pathOf(path, "displayId"), kUInt32);
    if (auto v = optionalMember(source, "windowId")) s.windowId = integer<uint32_t>(*v, pathOf(path, "windowId"), kUInt32);
    if (auto v = optionalMember(source, "rect")) s.rect = decodeRect(*v, pathOf(path, "rect"));
    return s;
}

// The configuration's text as a JSON object.
json parseObject(std::string_view bytes) {
    json root;
    try {
        root = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception& e) {
        throw ConfigError("config: not valid JSON (" + shortReason(e.what()) + ")");
    }
    if (!root.is_object()) throw ConfigError("config: expected a JSON object");
    return root;
}

}  // namespace

// Members are read in declaration order and the first failure is the one
// reported. Keys the records do not declare are ignored at every level. A key
// that occurs twice in one object keeps its last value (the parser's rule).
RecordConfig decodeRecordConfig(std::string_view bytes) {
    const json root = parseObject(bytes);

    RecordConfig c;
    c.outputDir = text(requiredMember(root, "", "outputDir"), "outputDir");
    c.source = decodeSource(requiredMember(root, "", "source"), "source");
    if (auto v = optionalMember(root, "fps")) c.fps = integer<int64_t>(*v, "fps", kInt64);
    c.systemAudio = boolean(requiredMember(root, "", "systemAudio"), "systemAudio");
    if (auto v = optionalMember(root, "micId")) c.micId = text(*v, "micId");
    if (auto v = optionalMember(root, "cameraId")) c.cameraId = text(*v, "cameraId");
    if (auto v = optionalMember(root, "excludePid")) c.excludePid = integer<int32_t>(*v, "excludePid", kInt32);
    if (auto v = optionalMember(root, "maxWidth")) c.maxWidth = integer<int64_t>(*v, "maxWidth", kInt64);
    if (auto v = optionalMember(root, "restoreToken")) c.restoreToken = text(*v, "restoreToken");
    if (auto v = optionalMember(root, "status")) c.status = boolean(*v, "status");
    if (auto v = optionalMember(root, "levels")) c.levels = boolean(*v, "levels");
    return c;
}

LevelsConfig decodeLevelsConfig(std::string_view bytes) {
    const json root = parseObject(bytes);
    LevelsConfig c;
    if (auto v = optionalMember(root, "micId")) c.micId = text(*v, "micId");
    if (auto v = optionalMember(root, "systemAudio")) c.systemAudio = boolean(*v, "systemAudio");
    if (!c.micId && !c.systemAudio) throw ConfigError("config: expected micId or \"systemAudio\": true");
    return c;
}

}  // namespace quill
