#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ScreenCaptureSession.h"

namespace quill::test {

// What a test wants the scripted fallback capture to do.
struct ScreenCaptureScript {
    std::set<uint32_t> displaysWithoutInput;  // hasScreenInput answers false for these
    std::optional<std::string> failMakeSession;  // makeSession throws HelperError::writer(text)
    bool holdStart = false;  // startRunning blocks until releaseStart()
    bool comesUp = true;     // whether startRunning leaves the session running
    std::optional<std::string> failStart;  // startRunning throws PlatformError(text)
};

// A screen capture factory whose session the test drives: frames pushed by
// the test reach the recorder's queue while the session runs. The session's
// start and stop are logged in order ("startRunning", "started", "stopRunning")
// so a test can see how they interleave.
class ScriptedScreenCaptureFactory : public ScreenCaptureFactory {
public:
    ScriptedScreenCaptureFactory();
    ~ScriptedScreenCaptureFactory() override;

    void script(ScreenCaptureScript script);
    bool hasScreenInput(uint32_t displayID) override;
    std::unique_ptr<ScreenCaptureSession> makeSession(const ScreenInputConfiguration& configuration,
                                                      SerialQueue& queue,
                                                      std::function<void(const VideoFrame&)> deliver) override;

    int sessionsMade() const;
    std::optional<ScreenInputConfiguration> configuration() const;
    std::vector<std::string> events() const;

    // Lets a held start go on.
    void releaseStart();
    // Waits until the session runs; false after `timeout` seconds.
    bool waitUntilRunning(double timeout);
    // Whether the frame was delivered: false unless a session runs.
    bool pushFrame(VideoFrame frame);
    bool pushFrame(double pts);
    // Stops the running session as a lost display would, telling its stop
    // handler why; false unless a session runs and has a handler.
    bool stopOnItsOwn(const std::string& why);

    struct State;

private:
    std::shared_ptr<State> shared_;
};

}  // namespace quill::test
