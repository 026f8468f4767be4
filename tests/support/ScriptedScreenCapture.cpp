/*
 * A fake screen capture factory and the sessions it makes share one State through a shared_ptr, so
 * test-side calls reach whichever session is current. makeSession throws if scripted to, otherwise
 * stores the configuration, clears the event log and remembers the recorder's queue and frame
 * callback. The session logs its start and stop into that State and flips `running`, which gates
 * pushFrame and stopOnItsOwn; those post work onto the stored queue rather than calling the
 * recorder directly. Held starts, releaseStart and waitUntilRunning meet on the condition
 * variable, and the session's destructor clears the delivery state so later pushes return false.
 */
#include "support/ScriptedScreenCapture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/HelperError.h"
#include "platform/SerialQueue.h"

namespace quill::test {

// Shared by the factory and the sessions it makes. One lock guards all of it.
struct ScriptedScreenCaptureFactory::State {
    std::mutex lock;
    std::condition_variable changed;
    ScreenCaptureScript script;
    int sessionsMade = 0;
    // Never reset, so after one releaseStart every later held start in this factory goes on at
    // once.
    bool startReleased = false;
    std::optional<ScreenInputConfiguration> configuration;
    std::vector<std::string> events;
    // The current session's delivery state; cleared when the session goes.
    SerialQueue* queue = nullptr;
    std::function<void(const VideoFrame&)> deliver;
    std::function<void(const std::string&)> stopped;
    bool running = false;
};

namespace {

using State = ScriptedScreenCaptureFactory::State;

// Guards a held start against a test that forgets to release it.
constexpr auto kHeldStartLimit = std::chrono::seconds(30);

class ScriptedScreenCaptureSession : public ScreenCaptureSession {
public:
    explicit ScriptedScreenCaptureSession(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Clearing these makes pushFrame and stopOnItsOwn return false once the session is gone,
    // instead of posting to a queue that may no longer exist.
    ~ScriptedScreenCaptureSession() override {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->queue = nullptr;
        state_->deliver = nullptr;
        state_->stopped = nullptr;
        state_->running = false;
    }
    void setStopHandler(std::function<void(const std::string& why)> handler) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->stopped = std::move(handler);
    }

    void startRunning() override {
        std::unique_lock<std::mutex> guard(state_->lock);
        state_->events.push_back("startRunning");
        if (state_->script.holdStart)
            state_->changed.wait_for(guard, kHeldStartLimit, [this] { return state_->startReleased; });
        if (state_->script.failStart) {
            state_->events.push_back("failed");
            // `running` stays false and the log reads "startRunning", "failed"; the unique_lock is
            // released as the exception unwinds.
            throw PlatformError(*state_->script.failStart);
        }
        // With comesUp false, "started" is still logged but waitUntilRunning times out and
        // pushFrame returns false.
        state_->running = state_->script.comesUp;
        state_->events.push_back("started");
        state_->changed.notify_all();
    }
    bool isRunning() override {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->running;
    }
    void stopRunning() override {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->events.push_back("stopRunning");
        state_->running = false;
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace

ScriptedScreenCaptureFactory::ScriptedScreenCaptureFactory() : shared_(std::make_shared<State>()) {}
ScriptedScreenCaptureFactory::~ScriptedScreenCaptureFactory() = default;

void ScriptedScreenCaptureFactory::script(ScreenCaptureScript script) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->script = std::move(script);
}

bool ScriptedScreenCaptureFactory::hasScreenInput(uint32_t displayID) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->script.displaysWithoutInput.count(displayID) == 0;
}

std::unique_ptr<ScreenCaptureSession> ScriptedScreenCaptureFactory::makeSession(
    const ScreenInputConfiguration& configuration, SerialQueue& queue,
    std::function<void(const VideoFrame&)> deliver) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    // Thrown before any state changes, so sessionsMade counts only sessions actually made and the
    // previous session's delivery state is left as it was.
    if (shared_->script.failMakeSession) throw HelperError::writer(*shared_->script.failMakeSession);
    ++shared_->sessionsMade;
    shared_->configuration = configuration;
    // events() therefore reports only the latest session.
    shared_->events.clear();
    shared_->queue = &queue;
    shared_->deliver = std::move(deliver);
    shared_->running = false;
    return std::make_unique<ScriptedScreenCaptureSession>(shared_);
}

int ScriptedScreenCaptureFactory::sessionsMade() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->sessionsMade;
}

std::optional<ScreenInputConfiguration> ScriptedScreenCaptureFactory::configuration() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->configuration;
}

std::vector<std::string> ScriptedScreenCaptureFactory::events() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->events;
}

void ScriptedScreenCaptureFactory::releaseStart() {
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->startReleased = true;
    }
    // Notified after the lock is dropped so the woken start can take it right away.
    shared_->changed.notify_all();
}

bool ScriptedScreenCaptureFactory::waitUntilRunning(double timeout) {
    std::unique_lock<std::mutex> guard(shared_->lock);
    // The timeout is in seconds, e.g. 0.5 waits up to 500 ms; the result is the predicate's value,
    // so true only if `running` became true.
    return shared_->changed.wait_for(guard, std::chrono::duration<double>(timeout),
                                     [this] { return shared_->running; });
}

bool ScriptedScreenCaptureFactory::pushFrame(VideoFrame frame) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (!shared_->running || !shared_->queue || !shared_->deliver) return false;
    // The closure holds its own copy of the callback, so a frame already queued still gets
    // delivered even if the session's destructor clears `deliver` first.
    shared_->queue->async([deliver = shared_->deliver, frame = std::move(frame)] { deliver(frame); });
    return true;
}

bool ScriptedScreenCaptureFactory::stopOnItsOwn(const std::string& why) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    // Clearing `running` before posting means frames pushed after this call return false; the
    // handler runs on the recorder's queue, not the caller's thread.
    if (!shared_->running || !shared_->queue || !shared_->stopped) return false;
    shared_->running = false;
    shared_->events.push_back("stopped on its own");
    shared_->queue->async([stopped = shared_->stopped, why] { stopped(why); });
    return true;
}

bool ScriptedScreenCaptureFactory::pushFrame(double pts) {
    // Only pts is set; every other field keeps VideoFrame's defaults.
    VideoFrame frame;
    frame.pts = pts;
    return pushFrame(std::move(frame));
}

}  // namespace quill::test
