#pragma once
#include <stdexcept>
#include <string>

namespace quill {

// The program's one error type. Its description is the text the host sees in
// the "error" line.
class HelperError : public std::exception {
public:
    enum class Kind {
        usage,
        sourceNotFound,
        writer,
        noFrames,
        screenPermission,
        screenSharingDeclined,
        screenSharingUnanswered,
    };

    static HelperError usage(std::string text) { return {Kind::usage, std::move(text)}; }
    static HelperError sourceNotFound(std::string text) { return {Kind::sourceNotFound, std::move(text)}; }
    static HelperError writer(std::string text) { return {Kind::writer, std::move(text)}; }
    static HelperError noFrames() { return {Kind::noFrames, {}}; }
    static HelperError screenPermission() { return {Kind::screenPermission, {}}; }
    // The person said no to the desktop's screen-sharing request.
    static HelperError screenSharingDeclined() { return {Kind::screenSharingDeclined, {}}; }
    // Nobody answered the desktop's screen-sharing dialog within `limit` ("120 s").
    static HelperError screenSharingUnanswered(std::string limit) {
        return {Kind::screenSharingUnanswered, std::move(limit)};
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    std::string errorDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

private:
    HelperError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
    std::string description_;
};

// A failure reported by a platform service (X server, sound server, encoder,
// file system), carrying a readable description.
class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The description of any error as the host should read it.
std::string describe(const std::exception& error);
std::string describe(std::exception_ptr error);

}  // namespace quill
