/*
 * Builds the microphone and camera listings the host sees and writes them as JSON. `list` asks the
 * provider once for each media type, `listOf` pairs that type's discovery with its default device,
 * and `defaultFirst` puts the default at the front and drops its duplicate.
 */
#include "listing/DeviceLister.h"

namespace quill {

void to_json(nlohmann::json& j, const DeviceInfo& d) { j = nlohmann::json{{"id", d.id}, {"name", d.name}}; }
void to_json(nlohmann::json& j, const DevicesResult& r) {
    j = nlohmann::json{{"microphones", r.microphones}, {"cameras", r.cameras}};
}

namespace DeviceLister {
namespace {

DeviceInfo info(const CaptureDevice& device) { return DeviceInfo{device.uniqueID, device.localizedName}; }

std::vector<DeviceInfo> listOf(CaptureDeviceProvider& devices, MediaType type) {
    auto discovered = devices.discoverDevices(type);
    return defaultFirst(discovered, devices.defaultDevice(type));
}

}  // namespace

std::vector<DeviceInfo> defaultFirst(const std::vector<CaptureDevice>& discovered,
                                     const std::optional<CaptureDevice>& defaultDevice) {
    std::vector<DeviceInfo> list;
    // The extra slot is for a default device that discovery did not return.
    list.reserve(discovered.size() + 1);
    if (defaultDevice) list.push_back(info(*defaultDevice));
    for (const auto& device : discovered)
        if (!defaultDevice || device.uniqueID != defaultDevice->uniqueID) list.push_back(info(device));
    return list;
}

DevicesResult list(CaptureDeviceProvider& devices) {
    DevicesResult result;
    result.microphones = listOf(devices, MediaType::audio);
    result.cameras = listOf(devices, MediaType::video);
    return result;
}

}  // namespace DeviceLister
}  // namespace quill
