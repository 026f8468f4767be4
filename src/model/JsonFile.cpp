#include "model/JsonFile.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "base/HelperError.h"

namespace quill {
namespace {

void requireFinite(const nlohmann::json& value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        throw PlatformError("cannot write a number that is not finite");
    if (value.is_structured())
        for (const auto& element : value) requireFinite(element);
}

}  // namespace

std::string serializeForFile(const nlohmann::json& value) {
    requireFinite(value);
    // nlohmann's objects are ordered maps, so keys come out sorted at every
    // level; doubles are written in their shortest round-trip form.
    try {
        return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        // Text that is not UTF-8.
        throw PlatformError(std::string("cannot write JSON: ") + e.what());
    }
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw PlatformError("cannot write " + path + ": " + std::strerror(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw PlatformError("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace quill
