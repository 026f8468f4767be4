/*
 * Builds each error's host-facing text from its kind and the caller's text, storing it at
 * construction so what() can return a pointer that lasts as long as the error; describe turns any
 * exception, or an exception_ptr, into that text.
 */
#include "base/HelperError.h"

namespace quill {

HelperError::HelperError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    // Built once here because what() is noexcept and returns this member's c_str(), so it cannot
    // make a string per call.
    description_ = errorDescription();
}

std::string HelperError::errorDescription() const {
    switch (kind_) {
    case Kind::usage: return text_;
    case Kind::sourceNotFound: return "Capture source not found: " + text_;
    case Kind::writer: return "Could not write recording: " + text_;
    case Kind::noFrames: return "No video frames were captured. Check that the display can be read.";
    case Kind::screenPermission: return "Screen Recording permission is not active (the display cannot be read).";
    case Kind::screenSharingDeclined:
        return "Screen Recording permission is not active (the screen-sharing request was declined).";
    case Kind::screenSharingUnanswered:
        return "Screen Recording permission is not active (nothing was chosen in the screen-sharing dialog within " +
               text_ + ").";
    }
    return text_;
}

std::string describe(const std::exception& error) {
    if (auto helper = dynamic_cast<const HelperError*>(&error)) return helper->errorDescription();
    return error.what();
}

std::string describe(std::exception_ptr error) {
    // An empty pointer gives an empty string instead of rethrowing nothing.
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace quill
