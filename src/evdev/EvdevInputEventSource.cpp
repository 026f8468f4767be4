#include "evdev/EvdevInputEventSource.h"

#include <string>
#include <utility>

#include "base/Log.h"
#include "evdev/EvdevDevice.h"
#include "evdev/EvdevReader.h"
#include "platform/MainQueue.h"

namespace quill {
namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

}  // namespace

EvdevInputEventSource::EvdevInputEventSource(std::filesystem::path directory) : directory_(std::move(directory)) {}

EvdevInputEventSource::~EvdevInputEventSource() {
    handlers_->clear();
    readers_.clear();  // each reader joins its thread
}

InputAccess EvdevInputEventSource::access() {
    EvdevScan scan = openEvdevDevices(directory_);
    if (scan.devices.empty()) {
        capLog("input: no input device in " + directory_.string() + " can be read" +
               (scan.refused.empty() ? std::string() : " (" + joined(scan.refused) + ")") +
               "; buttons, keys and scrolls need read access to them (the input group)");
    }
    return {.pointer = false, .events = !scan.devices.empty()};
}

std::optional<int> EvdevInputEventSource::addGlobalMonitor(std::function<void(const RawInputEvent&)> handler) {
    EvdevScan scan = openEvdevDevices(directory_);
    if (scan.devices.empty()) {
        capLog("input: no input device in " + directory_.string() + " can be read; no global monitor");
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const auto& device : scan.devices) names.push_back(device.name());
    capLog("input: reading " + joined(names) + (scan.refused.empty() ? "" : "; not readable: " + joined(scan.refused)));

    int handle = nextHandle_++;
    handlers_->emplace(handle, std::move(handler));
    std::weak_ptr<Handlers> weak = handlers_;
    readers_.emplace(handle, std::make_unique<EvdevReader>(std::move(scan.devices), [weak, handle](const RawInputEvent& event) {
        MainQueue::async([weak, handle, event] {
            auto handlers = weak.lock();
            if (!handlers) return;
            auto it = handlers->find(handle);
            if (it == handlers->end()) return;
            auto run = it->second;  // a handler may remove its own monitor
            run(event);
        });
    }));
    return handle;
}

void EvdevInputEventSource::removeMonitor(int handle) {
    handlers_->erase(handle);
    readers_.erase(handle);
}

std::unique_ptr<InputEventSource> makeEvdevInputEventSource() {
    return std::make_unique<EvdevInputEventSource>("/dev/input");
}

}  // namespace quill
