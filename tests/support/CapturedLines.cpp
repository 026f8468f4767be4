#include "support/CapturedLines.h"

#include <stdexcept>

#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include "app/Output.h"

namespace quill::test {
namespace {

int makeFile(const char* name) {
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    return fd;
}

std::vector<std::string> readLines(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
        offset += n;
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

}  // namespace

CapturedLines::CapturedLines() : output_(makeFile("quill-output")), log_(makeFile("quill-log")) {
    Output::setDescriptor(output_);
    setLogDescriptor(log_);
}

CapturedLines::~CapturedLines() {
    Output::setDescriptor(STDOUT_FILENO);
    setLogDescriptor(STDERR_FILENO);
    close(output_);
    close(log_);
}

std::vector<std::string> CapturedLines::outputLines() const { return readLines(output_); }

std::vector<std::string> CapturedLines::warnings() const {
    std::vector<std::string> messages;
    for (const auto& line : outputLines()) {
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_object() && json.value("type", "") == "warning") messages.push_back(json.value("message", ""));
    }
    return messages;
}

std::vector<std::string> CapturedLines::diagnostics() const {
    std::vector<std::string> lines;
    const std::string prefix = "[capture] ";
    for (auto& line : readLines(log_))
        lines.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    return lines;
}

}  // namespace quill::test
