#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/CaptureDevices.h"

namespace quill {

struct DeviceInfo {
    std::string id;
    std::string name;
};

struct DevicesResult {
    std::vector<DeviceInfo> microphones;
    std::vector<DeviceInfo> cameras;
};

void to_json(nlohmann::json& j, const DeviceInfo& d);
void to_json(nlohmann::json& j, const DevicesResult& r);

namespace DeviceLister {
// The default device first (even when discovery did not return it), then the
// discovered devices other than the default, in discovery order.
std::vector<DeviceInfo> defaultFirst(const std::vector<CaptureDevice>& discovered,
                                     const std::optional<CaptureDevice>& defaultDevice);
// Microphones and cameras, the default of each first. Never fails.
DevicesResult list(CaptureDeviceProvider& devices);
}  // namespace DeviceLister

}  // namespace quill
