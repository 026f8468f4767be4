#pragma once

namespace quill {

// Whether the process may show windows: `record` runs as an accessory (windows
// allowed, no task-bar presence), the listers are prohibited from showing any.
enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };

void setActivationPolicy(ActivationPolicy policy);
ActivationPolicy activationPolicy();

}  // namespace quill
