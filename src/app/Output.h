#pragma once
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Log.h"
#include "base/Reporter.h"

namespace quill {

// The standard-output channel: one JSON object per line, each line a single
// write(2) under one leaf lock, so lines from any thread never interleave.
namespace Output {

void write(std::string_view text);

// Writes the JSON encoding of any value that nlohmann::json can hold or
// convert from (records with to_json). An encoding failure loses the line.
void json(const nlohmann::json& value);
template <typename T>
void json(const T& value) {
    nlohmann::json encoded;
    try {
        encoded = value;
    } catch (const std::exception&) {
        return;
    }
    json(encoded);
}

// {"type": type, ...fields}; a "type" in fields is replaced.
void event(std::string_view type, nlohmann::json fields = nlohmann::json::object());
void error(const std::exception& error);
void error(std::exception_ptr error);

// Where lines go; standard output unless a test points it elsewhere.
void setDescriptor(int fd);

// The recording's reporter that writes its events as lines on this channel.
Reporter& reporter();

}  // namespace Output


}  // namespace quill
