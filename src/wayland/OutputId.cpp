/*
 * Derives stable display ids from Wayland output names.
 */
#include "wayland/OutputId.h"

namespace quill {

uint32_t outputIdForName(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (char c : name) {
        // The uint8_t cast keeps high-bit characters from sign-extending.
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

}  // namespace quill
