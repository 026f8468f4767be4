#include "wayland/WaylandInputEventSource.h"

namespace quill {
namespace {

class WaylandInputEventSource final : public InputEventSource {
public:
    InputAccess access() override { return {}; }
    std::optional<Point> cursorLocation() override { return std::nullopt; }
    std::optional<int> addGlobalMonitor(std::function<void(const RawInputEvent&)>) override {
        return std::nullopt;
    }
    void removeMonitor(int) override {}
};

}  // namespace

std::unique_ptr<InputEventSource> makeWaylandInputEventSource() {
    return std::make_unique<WaylandInputEventSource>();
}

}  // namespace quill
