/*
 * Answers input queries on Wayland from the shared StreamCursor alone. The pointer counts as
 * available only while the granted cast carries cursor metadata, its position is the cast's last
 * report, and no event monitor is ever added.
 */
#include "wayland/WaylandInputEventSource.h"

#include "wayland/StreamCursor.h"

namespace quill {
namespace {

class WaylandInputEventSource final : public InputEventSource {
public:
    explicit WaylandInputEventSource(StreamCursor& cursor) : cursor_(cursor) {}

    InputAccess access() override { return {.pointer = cursor_.hasMetadata(), .events = false}; }
    std::optional<Point> cursorLocation() override { return cursor_.position(); }
    std::optional<int> addGlobalMonitor(std::function<void(const RawInputEvent&)>) override {
        return std::nullopt;
    }
    void removeMonitor(int) override {}

private:
    StreamCursor& cursor_;
};

}  // namespace

std::unique_ptr<InputEventSource> makeWaylandInputEventSource(StreamCursor& cursor) {
    return std::make_unique<WaylandInputEventSource>(cursor);
}

}  // namespace quill
