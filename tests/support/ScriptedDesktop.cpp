/*
 * Lets tests control screen-content queries and input. The content provider answers each query
 * according to its Answer setting. For afterChoice it runs a thread per request that waits until
 * the test chooses or the request's endChoice event is raised. The input source keeps the cursor,
 * access flags and a single handler under a mutex, and counts cursor reads for tests to wait on.
 * It passes events the test delivers to the installed handler on the caller's thread.
 */
#include "support/ScriptedDesktop.h"

#include <chrono>

#include "base/HelperError.h"

namespace quill::test {

void ScriptedContentProvider::getShareableContent(Completion completion) {
    // Counted before the switch, so queries that never complete still count.
    ++queries_;
    switch (answer) {
    case Answer::content: completion(content, nullptr); break;
    case Answer::error: completion(std::nullopt, std::make_exception_ptr(PlatformError(errorText))); break;
    case Answer::never:
    case Answer::afterChoice:  // a plain query knows no choice: it never ends
        break;
    case Answer::nothingToStream: completion(std::nullopt, nullptr); break;
    case Answer::noStream: completion(std::nullopt, std::make_exception_ptr(NoStreamOffered(errorText))); break;
    }
}

ScriptedContentProvider::ScriptedContentProvider() = default;

ScriptedContentProvider::~ScriptedContentProvider() {
    // Raising chosen_ wakes a waiting chooser thread so the join can finish instead of blocking
    // destruction.
    chosen_.raise();
    if (chooser_.joinable()) chooser_.join();
}

void ScriptedContentProvider::getShareableContent(const ContentRequest& request, Completion completion) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        lastRestoreToken_ = request.restoreToken;
        lastChoseWindow_ = request.chooseWindow;
    }
    if (answer != Answer::afterChoice) {
        getShareableContent(std::move(completion));
        return;
    }
    ++queries_;
    // The caller hears of the wait before the chooser thread starts.
    if (request.waitingLonger) request.waitingLonger(ContentWait::choice, choiceSeconds);
    // A previous chooser is joined first; if it is still waiting, this blocks until that choice is
    // made or ended.
    if (chooser_.joinable()) chooser_.join();
    chooser_ = std::thread([this, request, completion = std::move(completion)] {
        // One hour ahead serves as a deadline the tests do not reach; the loop rechecks both
        // conditions after every wake-up.
        const auto forever = StopEvent::Clock::now() + std::chrono::hours(1);
        auto ended = [&] { return request.endChoice && request.endChoice->isRaised(); };
        while (!chosen_.isRaised() && !ended()) {
            if (request.endChoice) request.endChoice->waitUntil(forever, chosen_.descriptor());
            else chosen_.waitUntil(forever);
        }
        // An ended choice wins even if chosen_ was also raised, and gives the declined error.
        if (ended()) completion(std::nullopt, std::make_exception_ptr(HelperError::screenSharingDeclined()));
        else completion(content, nullptr);
    });
}

std::optional<std::string> ScriptedContentProvider::lastRestoreToken() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastRestoreToken_;
}

bool ScriptedContentProvider::lastChoseWindow() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastChoseWindow_;
}

InputAccess ScriptedInputSource::access() {
    std::lock_guard<std::mutex> guard(lock_);
    return access_;
}

std::optional<Point> ScriptedInputSource::cursorLocation() {
    std::lock_guard<std::mutex> guard(lock_);
    // Without pointer access the read is neither counted nor answered.
    if (!access_.pointer) return std::nullopt;
    ++cursorReads_;
    cursorRead_.notify_all();
    return cursor_;
}

bool ScriptedInputSource::waitForCursorReads(int count) {
    std::unique_lock<std::mutex> guard(lock_);
    // Gives up after 10 seconds and returns whether the count was reached.
    return cursorRead_.wait_for(guard, std::chrono::seconds(10), [&] { return cursorReads_ >= count; });
}

void ScriptedInputSource::setAccess(InputAccess access) {
    std::lock_guard<std::mutex> guard(lock_);
    access_ = access;
}

void ScriptedInputSource::setCursor(Point p) {
    std::lock_guard<std::mutex> guard(lock_);
    cursor_ = p;
}

std::optional<int> ScriptedInputSource::addGlobalMonitor(std::function<void(const RawInputEvent&)> handler) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!access_.events) return std::nullopt;
    handler_ = std::move(handler);
    // Handles count up from 1. A new monitor replaces the previous handler instead of adding a
    // second one.
    return ++installed_;
}

// The handle is ignored: removing any monitor clears the single handler.
void ScriptedInputSource::removeMonitor(int) {
    std::lock_guard<std::mutex> guard(lock_);
    handler_ = nullptr;
}

bool ScriptedInputSource::deliver(const RawInputEvent& event) {
    std::function<void(const RawInputEvent&)> handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Copied under the lock and called outside it, so the handler may call back into this
        // source.
        handler = handler_;
    }
    if (!handler) return false;
    handler(event);
    return true;
}

int ScriptedInputSource::monitorsInstalled() const {
    std::lock_guard<std::mutex> guard(lock_);
    return installed_;
}

}  // namespace quill::test
