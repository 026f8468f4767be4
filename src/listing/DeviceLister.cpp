#include "listing/DeviceLister.h"

namespace quill {

void to_json(nlohmann::json& j, const DeviceInfo& d) { j = nlohmann::json{{"id", d.id}, {"name", d.name}}; }
void to_json(nlohmann::json& j, const DevicesResult& r) {
    j = nlohmann::json{{"microphones", r.microphones}, {"cameras", r.cameras}};
}

DevicesResult DeviceLister::list(CaptureDeviceProvider&) { return {}; }

}  // namespace quill
