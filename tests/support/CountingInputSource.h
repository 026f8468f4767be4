#pragma once
#include <atomic>
#include <functional>
#include <optional>

#include "platform/InputEventSource.h"

namespace quill::test {

// Passes everything on to `inner` and counts the events its monitors handle,
// so a test knows when the main queue has served what it sent.
class CountingInputSource : public InputEventSource {
public:
    explicit CountingInputSource(InputEventSource& inner) : inner_(inner) {}
    InputAccess access() override { return inner_.access(); }
    std::optional<Point> cursorLocation() override { return inner_.cursorLocation(); }
    std::optional<int> addGlobalMonitor(std::function<void(const RawInputEvent&)> handler) override {
        return inner_.addGlobalMonitor([this, handler](const RawInputEvent& e) {
            handler(e);
            ++handled;
        });
    }
    void removeMonitor(int handle) override { inner_.removeMonitor(handle); }
    std::atomic<int> handled{0};

private:
    InputEventSource& inner_;
};

}  // namespace quill::test
