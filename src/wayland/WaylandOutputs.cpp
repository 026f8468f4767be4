#include "wayland/WaylandOutputs.h"

#include <cstring>
#include <memory>

#include <wayland-client.h>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace quill {
namespace {

// Owners of libwayland-client handles.
struct DisplayRelease {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
struct ProxyRelease {
    template <typename T>
    void operator()(T* proxy) const { wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy)); }
};
using DisplayPtr = std::unique_ptr<wl_display, DisplayRelease>;
template <typename T>
using ProxyPtr = std::unique_ptr<T, ProxyRelease>;

// wl_output 2 has scale and done; xdg-output 2 has the name.
constexpr uint32_t kOutputVersion = 2;
constexpr uint32_t kXdgOutputVersion = 2;

struct OutputState {
    ProxyPtr<wl_output> output;
    ProxyPtr<zxdg_output_v1> xdg;
    WaylandOutput info;
};

struct Registry {
    std::vector<std::unique_ptr<OutputState>> outputs;
    ProxyPtr<zxdg_output_manager_v1> manager;
};

void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {}
void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    auto* state = static_cast<OutputState*>(data);
    state->info.pixelWidth = width;
    state->info.pixelHeight = height;
}
void outputDone(void*, wl_output*) {}
void outputScale(void* data, wl_output*, int32_t factor) { static_cast<OutputState*>(data)->info.scale = factor; }
const wl_output_listener kOutputListener = {outputGeometry, outputMode, outputDone, outputScale};

void xdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    auto* state = static_cast<OutputState*>(data);
    state->info.x = x;
    state->info.y = y;
}
void xdgSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
    auto* state = static_cast<OutputState*>(data);
    state->info.width = width;
    state->info.height = height;
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void* data, zxdg_output_v1*, const char* name) { static_cast<OutputState*>(data)->info.name = name; }
void xdgDescription(void* data, zxdg_output_v1*, const char* description) {
    static_cast<OutputState*>(data)->info.description = description;
}
const zxdg_output_v1_listener kXdgListener = {xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* state = static_cast<Registry*>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= kOutputVersion) {
        auto output = std::make_unique<OutputState>();
        output->output.reset(
            static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, kOutputVersion)));
        wl_output_add_listener(output->output.get(), &kOutputListener, output.get());
        state->outputs.push_back(std::move(output));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && version >= kXdgOutputVersion) {
        state->manager.reset(static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, kXdgOutputVersion)));
    }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {global, globalRemove};

}  // namespace

std::optional<std::vector<WaylandOutput>> readWaylandOutputs() {
    DisplayPtr display(wl_display_connect(nullptr));
    if (!display) return std::nullopt;
    Registry state;
    ProxyPtr<wl_registry> registry(wl_display_get_registry(display.get()));
    wl_registry_add_listener(registry.get(), &kRegistryListener, &state);
    if (wl_display_roundtrip(display.get()) < 0) return std::nullopt;
    if (state.manager)
        for (auto& output : state.outputs) {
            output->xdg.reset(zxdg_output_manager_v1_get_xdg_output(state.manager.get(), output->output.get()));
            zxdg_output_v1_add_listener(output->xdg.get(), &kXdgListener, output.get());
        }
    // The first round trip delivers the bound outputs' events, the second the xdg-output ones.
    if (wl_display_roundtrip(display.get()) < 0 || wl_display_roundtrip(display.get()) < 0) return std::nullopt;
    std::vector<WaylandOutput> outputs;
    for (auto& output : state.outputs) {
        WaylandOutput info = output->info;
        // Without xdg-output the logical size is the mode over the scale.
        if (info.width <= 0 || info.height <= 0) {
            int scale = info.scale > 0 ? info.scale : 1;
            info.width = info.pixelWidth / scale;
            info.height = info.pixelHeight / scale;
        }
        if (!info.name.empty() && info.width > 0 && info.height > 0) outputs.push_back(std::move(info));
    }
    // Proxies go before the display: the members' destructors run in reverse order.
    state.outputs.clear();
    state.manager.reset();
    registry.reset();
    return outputs;
}

}  // namespace quill
