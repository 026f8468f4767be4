/*
 * A window system that declines everything: windows are not allowed, no screens are reported and
 * every bubble request returns null.
 */
#include "wayland/WaylandWindowSystem.h"

namespace quill {
namespace {

class WaylandWindowSystem final : public WindowSystem {
public:
    bool windowsAllowed() override { return false; }
    std::vector<ScreenInfo> screens() override { return {}; }
    std::unique_ptr<BubbleWindow> makeBubble(const Rect&) override { return nullptr; }
};

}  // namespace

std::unique_ptr<WindowSystem> makeWaylandWindowSystem() { return std::make_unique<WaylandWindowSystem>(); }

}  // namespace quill
