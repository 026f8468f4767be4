#pragma once
#include <cstdint>
#include <string_view>

namespace quill {

// The display id of a Wayland output: a 32-bit FNV-1a hash of its name
// ("HEADLESS-1", "DP-2"), so the same output keeps its id across runs and
// reconnections. Never 0.
uint32_t outputIdForName(std::string_view name);

}  // namespace quill
