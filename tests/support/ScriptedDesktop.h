#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/StopEvent.h"

#include "platform/ContentProvider.h"
#include "platform/InputEventSource.h"
#include "platform/WindowSystem.h"

namespace quill::test {

// A content query that answers at once with the given content or error, or
// never (answer = never); noStream answers NoStreamOffered with errorText as
// its reason. afterChoice is a desktop that asks the person: the request
// hears that the answer waits for a choice (choiceSeconds), and the content
// comes once the test calls choose(), or the declined error once the session
// ends the choice.
class ScriptedContentProvider : public ContentProvider {
public:
    enum class Answer { content, error, never, nothingToStream, noStream, afterChoice };
    Answer answer = Answer::content;
    ShareableContent content;
    std::string errorText = "content query failed";
    double choiceSeconds = 120;

    ScriptedContentProvider();
    ~ScriptedContentProvider() override;
    // The person chooses (afterChoice).
    void choose() { chosen_.raise(); }

    void getShareableContent(Completion completion) override;
    void getShareableContent(const ContentRequest& request, Completion completion) override;
    int queries() const { return queries_; }
    // The restore token of the last request.
    std::optional<std::string> lastRestoreToken() const;
    // Whether the last request asked for a window to be chosen.
    bool lastChoseWindow() const;

private:
    std::atomic<int> queries_{0};
    mutable std::mutex lock_;
    std::optional<std::string> lastRestoreToken_;  // under lock_
    bool lastChoseWindow_ = false;                 // under lock_
    StopEvent chosen_;
    std::thread chooser_;  // afterChoice: waits for the choice or its end
};

// An input source with a cursor that tests move, and a monitor that tests
// feed through `deliver` (on the main thread, like the real one). Both can be
// read unless `setAccess` says otherwise.
class ScriptedInputSource : public InputEventSource {
public:
    InputAccess access() override;
    std::optional<Point> cursorLocation() override;
    std::optional<int> addGlobalMonitor(std::function<void(const RawInputEvent&)> handler) override;
    void removeMonitor(int handle) override;

    void setCursor(Point p);
    void setAccess(InputAccess access);
    // Waits until the cursor has been read `count` times (a guard time-out
    // only: the monitor reads it 125 times a second).
    bool waitForCursorReads(int count);
    // Calls the installed handler, if any; returns whether there was one.
    bool deliver(const RawInputEvent& event);
    int monitorsInstalled() const;

private:
    mutable std::mutex lock_;
    Point cursor_;
    InputAccess access_{.pointer = true, .events = true};
    int cursorReads_ = 0;
    std::condition_variable cursorRead_;
    std::function<void(const RawInputEvent&)> handler_;
    int installed_ = 0;
};

// A window system without windows (the listers' prohibited policy).
class ScriptedWindowSystem : public WindowSystem {
public:
    bool windowsAllowed() override { return false; }
    std::vector<ScreenInfo> screens() override { return {}; }
    std::unique_ptr<BubbleWindow> makeBubble(const Rect&) override { return nullptr; }
};

}  // namespace quill::test
