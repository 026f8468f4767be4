#include "app/Output.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include <unistd.h>

#include "base/HelperError.h"

namespace quill {
namespace {

std::mutex& outputLock() {
    static std::mutex lock;
    return lock;
}
std::atomic<int> outputFd{STDOUT_FILENO};

// Writes all of the bytes; the results are otherwise ignored on purpose.
void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

namespace Output {

void write(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::lock_guard<std::mutex> guard(outputLock());
    writeAll(outputFd.load(), line);
}

void json(const nlohmann::json& value) {
    std::string text;
    try {
        // Strict UTF-8: a line that is not valid UTF-8 is lost, never mangled.
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception&) {
        return;
    }
    write(text);
}

void event(std::string_view type, nlohmann::json fields) {
    if (!fields.is_object()) fields = nlohmann::json::object();
    fields["type"] = std::string(type);
    json(fields);
}

void error(const std::exception& e) { event("error", {{"message", describe(e)}}); }

void error(std::exception_ptr e) { event("error", {{"message", describe(e)}}); }

void setDescriptor(int fd) { outputFd.store(fd); }

Reporter& reporter() {
    // The host's reporter: every event becomes a line on the output channel.
    class ChannelReporter final : public Reporter {
    public:
        void event(std::string_view type, nlohmann::json fields) override { Output::event(type, std::move(fields)); }
    };
    static ChannelReporter channel;
    return channel;
}

}  // namespace Output

}  // namespace quill
