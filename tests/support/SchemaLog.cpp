/*
 * Records each run's standard output for a later schema check. The constructor picks a per-run
 * file base under the directory named by QUILL_SCHEMA_LOG, or leaves it empty to turn recording
 * off. Each line is appended to that base's .lines file. A "stopped" line that names a manifest
 * also gets that manifest, and the events file it names, copied beside it under a number counted
 * per run.
 */
#include "support/SchemaLog.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace quill::test {
namespace {

namespace fs = std::filesystem;

// Counts runs within this process, so two logs of one process get distinct bases, such as 4321-0
// and 4321-1.
std::atomic<int> runs{0};

bool printsTextForPeople(const std::vector<std::string>& argv) {
    for (const auto& argument : argv)
        if (argument == "--help" || argument == "-h" || argument == "--version") return true;
    return false;
}

// Errors are swallowed: a file that is gone by now is simply not copied.
void copyIfThere(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

}  // namespace

SchemaLog::SchemaLog(const std::vector<std::string>& argv) {
    const char* dir = std::getenv("QUILL_SCHEMA_LOG");
    if (!dir || !*dir || printsTextForPeople(argv)) return;
    std::error_code error;
    fs::create_directories(dir, error);
    base_ = std::string(dir) + "/" + std::to_string(::getpid()) + "-" + std::to_string(runs++);
}

void SchemaLog::line(const std::string& text) {
    if (base_.empty()) return;
    // The file is reopened in append mode for every line, so nothing stays buffered between lines.
    std::ofstream(base_ + ".lines", std::ios::app) << text << '\n';
    // A finished recording: its files are checked too, copied now since the
    // test may remove them.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    // Parsing without exceptions turns a non-JSON line into a discarded value, which fails
    // is_object and is ignored.
    if (!parsed.is_object() || parsed.value("type", "") != "stopped" || !parsed.contains("manifest") ||
        !parsed["manifest"].is_string())
        return;
    fs::path manifest = parsed["manifest"].get<std::string>();
    std::string copy = base_ + "-" + std::to_string(copies_++);
    copyIfThere(manifest, copy + ".manifest.json");
    std::ifstream in(manifest);
    auto content = nlohmann::json::parse(in, nullptr, false);
    if (content.is_object() && content.contains("events") && content["events"].is_string())
        copyIfThere(manifest.parent_path() / content["events"].get<std::string>(), copy + ".events.json");
}

void SchemaLog::output(const std::string& text) {
    std::istringstream lines(text);
    // Splits on line feeds; a final line without one is still passed on.
    for (std::string each; std::getline(lines, each);) line(each);
}

}  // namespace quill::test
