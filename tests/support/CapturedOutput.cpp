/*
 * Points Output or the log descriptor at an anonymous temporary file while the object lives, and
 * points it back at standard output or standard error in the destructor. Each reader re-reads the
 * whole file from offset zero, so lines, json, warnings and count see everything written so far.
 * clear empties the file for the next step of a test.
 */
#include "support/CapturedOutput.h"

#include <stdexcept>

#include <unistd.h>

#include "app/Output.h"

namespace quill::test {

CapturedOutput::CapturedOutput(Channel channel) : channel_(channel), file_(std::tmpfile()) {
    if (!file_) throw std::runtime_error("cannot make a temporary file");
    int fd = fileno(file_.get());
    if (channel_ == Channel::output) Output::setDescriptor(fd);
    else setLogDescriptor(fd);
}

CapturedOutput::~CapturedOutput() {
    if (channel_ == Channel::output) Output::setDescriptor(STDOUT_FILENO);
    else setLogDescriptor(STDERR_FILENO);
}

std::string CapturedOutput::text() const {
    int fd = fileno(file_.get());
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // pread reads at an explicit offset and leaves the descriptor's position alone, so writers
        // sharing the descriptor keep appending where they were. A result of 0 (end) or -1 (error)
        // ends the read.
        ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
        offset += n;
    }
    return text;
}

std::vector<std::string> CapturedOutput::lines() const {
    std::vector<std::string> lines;
    std::string all = text();
    size_t start = 0;
    // A trailing newline gives no empty last line: "a\nb\n" yields {"a", "b"}, since start becomes
    // 4, the size. "a\n\nb" keeps an empty middle line.
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<nlohmann::json> CapturedOutput::json() const {
    std::vector<nlohmann::json> objects;
    for (auto& line : lines()) {
        // With exceptions off, a bad line gives a discarded value. It is stored as null, so the
        // indices still match lines().
        auto object = nlohmann::json::parse(line, nullptr, false);
        objects.push_back(object.is_discarded() ? nlohmann::json() : object);
    }
    return objects;
}

std::vector<std::string> CapturedOutput::warnings() const {
    std::vector<std::string> messages;
    for (const auto& line : json())
        if (line.is_object() && line.value("type", "") == "warning") messages.push_back(line.value("message", ""));
    return messages;
}

int CapturedOutput::count(const std::string& line) const {
    int n = 0;
    for (auto& each : lines())
        if (each == line) ++n;
    return n;
}

void CapturedOutput::clear() {
    int fd = fileno(file_.get());
    // Truncating alone leaves the shared offset at the old end, and the next write would leave a
    // gap of zero bytes before it. So the offset goes back to 0 too.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) throw std::runtime_error("cannot clear the captured output");
}

}  // namespace quill::test
