/*
 * Connects to the compositor, binds the globals the program uses and fills in a description of
 * each output. The registry callback binds wl_output, the xdg-output manager, wl_shm and the
 * screen-copy manager as they are announced. The constructor then asks each output for its
 * xdg-output and runs round trips until the outputs' events have arrived. Listeners write straight
 * into the OutputState they were registered with, so those records sit in unique_ptrs whose
 * addresses stay fixed as the vector grows.
 */
#include "wayland/WaylandClient.h"

#include <algorithm>
#include <cstring>

#include <wayland-client.h>

#include "base/HelperError.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace quill {
namespace {

// Owners of libwayland-client handles.
struct DisplayRelease {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
// Every protocol object is a wl_proxy underneath, so one template frees them all through
// wl_proxy_destroy.
struct ProxyRelease {
    template <typename T>
    void operator()(T* proxy) const { wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy)); }
};
using DisplayPtr = std::unique_ptr<wl_display, DisplayRelease>;
template <typename T>
using ProxyPtr = std::unique_ptr<T, ProxyRelease>;

// wl_output 2 has scale and done; xdg-output 2 has the name; wl_shm 1 is all
// there is. Screen copy 3 says when every buffer kind was offered; 2 copies
// only when something changed; 1 is enough for a copy.
constexpr uint32_t kOutputVersion = 2;
constexpr uint32_t kXdgOutputVersion = 2;
constexpr uint32_t kShmVersion = 1;
// An upper bound only: the version bound is the lower of this and the compositor's offer.
constexpr uint32_t kScreencopyVersion = 3;

struct OutputState {
    ProxyPtr<wl_output> output;
    ProxyPtr<zxdg_output_v1> xdg;
    WaylandOutput info;
};

// A listener table needs a function for every event, used or not.
void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {}
void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    // A mode event may come for each mode the output lists; only the current one sets the pixel
    // size.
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

}  // namespace

// Every proxy and output record the client holds; its address is the registry listener's data.
struct WaylandClient::State {
    // Proxies go before the display: members are destroyed in reverse order.
    DisplayPtr display;
    ProxyPtr<wl_registry> registry;
    std::vector<std::unique_ptr<OutputState>> outputs;
    ProxyPtr<zxdg_output_manager_v1> xdgManager;
    ProxyPtr<wl_shm> shm;
    ProxyPtr<zwlr_screencopy_manager_v1> screencopy;
    uint32_t screencopyVersion = 0;

    template <typename T>
    T* bind(wl_registry* r, uint32_t name, const wl_interface* interface, uint32_t version) {
        return static_cast<T*>(wl_registry_bind(r, name, interface, version));
    }

    static void global(void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t version) {
        auto* self = static_cast<State*>(data);
        // Outputs offered below version 2 are skipped, so they never appear in the list.
        if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= kOutputVersion) {
            auto output = std::make_unique<OutputState>();
            output->output.reset(self->bind<wl_output>(r, name, &wl_output_interface, kOutputVersion));
            // The listener gets the record's address, which stays valid after the unique_ptr moves
            // into the vector.
            wl_output_add_listener(output->output.get(), &kOutputListener, output.get());
            self->outputs.push_back(std::move(output));
        } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && version >= kXdgOutputVersion) {
            self->xdgManager.reset(
                self->bind<zxdg_output_manager_v1>(r, name, &zxdg_output_manager_v1_interface, kXdgOutputVersion));
        } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
            // Any offered wl_shm has at least version 1, so no version check is needed.
            self->shm.reset(self->bind<wl_shm>(r, name, &wl_shm_interface, kShmVersion));
        } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
            // A compositor offering version 2 is bound at 2, which screencopyVersion then reports.
            self->screencopyVersion = std::min(version, kScreencopyVersion);
            self->screencopy.reset(self->bind<zwlr_screencopy_manager_v1>(
                r, name, &zwlr_screencopy_manager_v1_interface, self->screencopyVersion));
        }
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}
};

WaylandClient::WaylandClient() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.display.reset(wl_display_connect(nullptr));
    if (!s.display) throw PlatformError("cannot connect to the Wayland compositor");
    static const wl_registry_listener registryListener = {&State::global, &State::globalRemove};
    s.registry.reset(wl_display_get_registry(s.display.get()));
    wl_registry_add_listener(s.registry.get(), &registryListener, &s);
    // This round trip runs global for every announced global, so the bindings exist once it
    // returns.
    if (wl_display_roundtrip(s.display.get()) < 0) throw PlatformError("the Wayland compositor did not answer");
    // An xdg-output can only be asked for once the manager and the outputs are bound. Without the
    // manager, outputs keep an empty name and outputs() leaves them out.
    if (s.xdgManager)
        for (auto& output : s.outputs) {
            output->xdg.reset(zxdg_output_manager_v1_get_xdg_output(s.xdgManager.get(), output->output.get()));
            zxdg_output_v1_add_listener(output->xdg.get(), &kXdgListener, output.get());
        }
    // The first round trip delivers the bound outputs' events, the second the xdg-output ones.
    if (wl_display_roundtrip(s.display.get()) < 0 || wl_display_roundtrip(s.display.get()) < 0)
        throw PlatformError("the Wayland compositor did not describe its outputs");
    for (auto& output : s.outputs) {
        WaylandOutput& info = output->info;
        // Without xdg-output the logical size is the mode over the scale.
        if (info.width <= 0 || info.height <= 0) {
            // Integer division: a 2560×1600 mode at scale 2 gives 1280×800; a scale of 0 or less
            // counts as 1.
            int scale = info.scale > 0 ? info.scale : 1;
            info.width = info.pixelWidth / scale;
            info.height = info.pixelHeight / scale;
        }
    }
}

// Defined here, where State is complete, so the unique_ptr can destroy it.
WaylandClient::~WaylandClient() = default;

wl_display* WaylandClient::display() const { return state_->display.get(); }

// Outputs with no name or no positive size are dropped from the copy returned.
std::vector<WaylandOutput> WaylandClient::outputs() const {
    std::vector<WaylandOutput> outputs;
    for (const auto& output : state_->outputs)
        if (!output->info.name.empty() && output->info.width > 0 && output->info.height > 0)
            outputs.push_back(output->info);
    return outputs;
}

// Searches every bound output, not only those outputs() lists; the first name match wins.
wl_output* WaylandClient::output(std::string_view name) const {
    for (const auto& output : state_->outputs)
        if (output->info.name == name) return output->output.get();
    return nullptr;
}

wl_shm* WaylandClient::shm() const { return state_->shm.get(); }

zwlr_screencopy_manager_v1* WaylandClient::screencopy() const { return state_->screencopy.get(); }

// 0 when no screen-copy manager was announced.
uint32_t WaylandClient::screencopyVersion() const { return state_->screencopyVersion; }

}  // namespace quill
