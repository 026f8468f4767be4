#include "wayland/WaylandDisplayServer.h"

#include <chrono>
#include <mutex>
#include <string_view>

#include "wayland/OutputId.h"
#include "wayland/ScreenCastPortal.h"
#include "wayland/ScreencopyCaptureFactory.h"
#include "wayland/WaylandOutputs.h"

namespace quill {
namespace {

// How long the permission check waits for the portal's properties.
constexpr auto kPreflightTimeout = std::chrono::seconds(2);

bool builtinName(std::string_view name) {
    return name.starts_with("eDP") || name.starts_with("LVDS") || name.starts_with("DSI");
}

class WaylandDisplayServer final : public DisplayServer {
public:
    // The compositor's own screen copy is asked first: it answers at once,
    // where a portal that hangs takes the whole time-out.
    bool preflightScreenCapture() override {
        return compositorOffersScreencopy() ||
               screencast::offersMonitorCapture(std::chrono::steady_clock::now() + kPreflightTimeout);
    }

    std::optional<std::vector<uint32_t>> activeDisplayList() override {
        auto outputs = refresh();
        if (!outputs) return std::nullopt;
        std::vector<uint32_t> ids;
        for (const auto& output : *outputs) ids.push_back(outputIdForName(output.name));
        return ids;
    }

    uint32_t mainDisplay() override {
        auto outputs = current();
        const WaylandOutput* main = mainOutput(outputs);
        return main ? outputIdForName(main->name) : 0;
    }

    Rect displayBounds(uint32_t displayID) override {
        auto outputs = current();
        const WaylandOutput* main = mainOutput(outputs);
        const WaylandOutput* output = find(outputs, displayID);
        if (!output || !main) return {};
        return Rect{double(output->x - main->x), double(output->y - main->y), double(output->width),
                    double(output->height)};
    }

    bool displayIsBuiltin(uint32_t displayID) override {
        auto outputs = current();
        const WaylandOutput* output = find(outputs, displayID);
        return output && builtinName(output->name);
    }

    std::optional<DisplayMode> displayMode(uint32_t displayID) override {
        auto outputs = current();
        const WaylandOutput* output = find(outputs, displayID);
        if (!output || output->width <= 0) return std::nullopt;
        // A rotated output's mode is in its own orientation; the logical size is not.
        bool turned = (output->pixelWidth > output->pixelHeight) != (output->width > output->height);
        return DisplayMode{double(output->width), double(turned ? output->pixelHeight : output->pixelWidth)};
    }

    std::optional<std::string> displayName(uint32_t displayID) override {
        auto outputs = current();
        const WaylandOutput* output = find(outputs, displayID);
        if (!output) return std::nullopt;
        return output->name;
    }

    std::optional<std::vector<WindowDescription>> onScreenWindows() override {
        return std::vector<WindowDescription>{};
    }
    std::optional<WindowDescription> describeWindow(uint32_t) override { return std::nullopt; }
    std::optional<RunningApplication> runningApplication(int32_t) override { return std::nullopt; }
    // Every query here opens a connection of its own and closes it; a
    // compositor that goes away during a recording ends the cast, which the
    // stream reports.
    std::optional<std::string> connectionLost() override { return std::nullopt; }

private:
    using Outputs = std::vector<WaylandOutput>;

    // Reads the outputs anew.
    std::optional<Outputs> refresh() {
        auto outputs = readWaylandOutputs();
        std::lock_guard<std::mutex> guard(lock_);
        outputs_ = outputs;
        return outputs;
    }
    // The outputs last read, reading them once when none were.
    Outputs current() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (outputs_) return *outputs_;
        }
        return refresh().value_or(Outputs{});
    }
    static const WaylandOutput* find(const Outputs& outputs, uint32_t id) {
        for (const auto& output : outputs)
            if (outputIdForName(output.name) == id) return &output;
        return nullptr;
    }
    // The output at the origin of the compositor's space, else the first.
    static const WaylandOutput* mainOutput(const Outputs& outputs) {
        for (const auto& output : outputs)
            if (output.x == 0 && output.y == 0) return &output;
        return outputs.empty() ? nullptr : &outputs.front();
    }

    std::mutex lock_;
    std::optional<Outputs> outputs_;  // under lock_
};

}  // namespace

std::unique_ptr<DisplayServer> makeWaylandDisplayServer() { return std::make_unique<WaylandDisplayServer>(); }

}  // namespace quill
