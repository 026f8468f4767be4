#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "wayland/WaylandOutputs.h"

struct wl_display;
struct wl_output;
struct wl_shm;
struct zwlr_screencopy_manager_v1;

namespace quill {

// A connection to the compositor named by WAYLAND_DISPLAY with the globals
// this program uses bound and the outputs described: each wl_output with its
// xdg-output name and logical geometry, wl_shm, and the wlroots screen-copy
// manager where the compositor offers it. One thread uses it at a time.
class WaylandClient {
public:
    // Connects and reads the globals and the outputs; throws PlatformError
    // when the compositor cannot be reached.
    WaylandClient();
    ~WaylandClient();
    WaylandClient(const WaylandClient&) = delete;
    WaylandClient& operator=(const WaylandClient&) = delete;

    wl_display* display() const;
    // The outputs that have a name and a size, in the order the compositor announced them.
    std::vector<WaylandOutput> outputs() const;
    // The output of that name, or null.
    wl_output* output(std::string_view name) const;
    wl_shm* shm() const;
    // Null when the compositor offers no screen copy.
    zwlr_screencopy_manager_v1* screencopy() const;
    uint32_t screencopyVersion() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quill
