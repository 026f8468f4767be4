/*
 * Reads the outputs through a throwaway WaylandClient, turning any PlatformError into an absent
 * result.
 */
#include "wayland/WaylandOutputs.h"

#include "base/HelperError.h"
#include "wayland/WaylandClient.h"

namespace quill {

std::optional<std::vector<WaylandOutput>> readWaylandOutputs() {
    try {
        return WaylandClient().outputs();
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

}  // namespace quill
