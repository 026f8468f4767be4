/*
 * Provides a screen-capture factory that reports no screen input for any display and throws a
 * writer HelperError whenever a session is requested.
 */
#include "wayland/NoFallbackCapture.h"

#include "base/HelperError.h"

namespace quill {
namespace {

class NoFallbackCapture final : public ScreenCaptureFactory {
public:
    bool hasScreenInput(uint32_t) override { return false; }
    std::unique_ptr<ScreenCaptureSession> makeSession(const ScreenInputConfiguration&, SerialQueue&,
                                                      std::function<void(const VideoFrame&)>) override {
        // A caller that asks despite hasScreenInput answering false gets this error instead of a
        // session.
        throw HelperError::writer("cannot open the screen");
    }
};

}  // namespace

std::unique_ptr<ScreenCaptureFactory> makeNoFallbackCapture() { return std::make_unique<NoFallbackCapture>(); }

}  // namespace quill
