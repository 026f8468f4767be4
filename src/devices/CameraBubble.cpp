#include "devices/CameraBubble.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/ConcurrentQueue.h"
#include "platform/MainQueue.h"
#include "base/Once.h"

namespace quill {
namespace {

// The window fades in over 0.2 s; the live picture over 0.25 s.
constexpr double kWindowFadeSeconds = 0.2;
constexpr double kPictureFadeSeconds = 0.25;

// One answer raced against a time-out: the first delivery wins.
class CenterAnswer {
public:
    void deliver(std::optional<Point> point) {
        once_.run([&] {
            std::lock_guard<std::mutex> guard(lock_);
            answer_ = point;
            answered_ = true;
            ready_.notify_all();
        });
    }

    std::optional<Point> wait() {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [&] { return answered_; });
        return answer_;
    }

private:
    Once once_;
    std::mutex lock_;
    std::condition_variable ready_;
    bool answered_ = false;
    std::optional<Point> answer_;
};

}  // namespace

Rect bubbleFrame(const Rect& visibleFrame) {
    return Rect{visibleFrame.maxX() - kBubbleMargin - kBubbleSize, visibleFrame.maxY() - kBubbleMargin - kBubbleSize,
                kBubbleSize, kBubbleSize};
}

struct CameraBubble::State {
    explicit State(WindowSystem& w) : windows(w) {}

    // The window must go on the main thread, where it was made.
    ~State() {
        if (!window) return;
        if (MainQueue::isMainThread()) {
            window->orderOut();
            return;
        }
        std::shared_ptr<BubbleWindow> last(std::move(window));
        MainQueue::async([last] { last->orderOut(); });
    }

    WindowSystem& windows;
    // Main thread only.
    std::unique_ptr<BubbleWindow> window;
    bool built = false;  // the window is made at most once
    // Set while a camera picture waits on the main queue; later ones are
    // dropped until it has been drawn.
    std::atomic<bool> framePending{false};

    // Main thread: the window's centre in global display space.
    std::optional<Point> center() {
        if (!window) return std::nullopt;
        Rect frame = window->frame();
        return Point{frame.midX(), frame.midY()};
    }
};

std::shared_ptr<CameraBubble> CameraBubble::make(WindowSystem& windows) {
    return std::make_shared<CameraBubble>(windows);
}

CameraBubble::CameraBubble(WindowSystem& windows) : state_(std::make_shared<State>(windows)) {}

void CameraBubble::show(uint32_t displayID, std::function<bool()> sawCameraFrame) {
    std::weak_ptr<State> weak = state_;
    MainQueue::async([weak, displayID, sawCameraFrame = std::move(sawCameraFrame)] {
        auto state = weak.lock();
        if (!state || state->built) return;
        state->built = true;
        if (!state->windows.windowsAllowed()) return;
        auto screens = state->windows.screens();
        if (screens.empty()) return;
        const ScreenInfo* screen = &screens.front();
        for (const auto& s : screens) {
            if (s.displayNumber == displayID) {
                screen = &s;
                break;
            }
        }
        state->window = state->windows.makeBubble(bubbleFrame(screen->visibleFrame));
        if (!state->window) return;
        state->window->show(kWindowFadeSeconds);
        // A first frame that came before the window existed reveals it now.
        if (sawCameraFrame && sawCameraFrame()) state->window->revealPicture(kPictureFadeSeconds);
    });
}

void CameraBubble::reveal() {
    std::weak_ptr<State> weak = state_;
    MainQueue::async([weak] {
        auto state = weak.lock();
        if (state && state->window) state->window->revealPicture(kPictureFadeSeconds);
    });
}

void CameraBubble::presentFrame(const VideoFrame& frame) {
    if (!frame.image || state_->framePending.exchange(true)) return;
    std::weak_ptr<State> weak = state_;
    MainQueue::async([weak, frame] {
        auto state = weak.lock();
        if (!state) return;
        if (state->window) state->window->presentFrame(frame);
        state->framePending = false;
    });
}

std::optional<Point> CameraBubble::center(double timeout) {
    if (MainQueue::isMainThread()) return state_->center();
    auto answer = std::make_shared<CenterAnswer>();
    std::weak_ptr<State> weak = state_;
    MainQueue::async([weak, answer] {
        auto state = weak.lock();
        answer->deliver(state ? state->center() : std::nullopt);
    });
    ConcurrentQueue::asyncAfter(timeout, [answer] { answer->deliver(std::nullopt); });
    return answer->wait();
}

void CameraBubble::hide() {
    std::weak_ptr<State> weak = state_;
    MainQueue::async([weak] {
        auto state = weak.lock();
        if (!state || !state->window) return;
        state->window->orderOut();
        state->window.reset();
    });
}

}  // namespace quill
