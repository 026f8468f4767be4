#include "wayland/ScreencopyFormat.h"

#include <wayland-client-protocol.h>

namespace quill {

std::optional<PixelOrder> shmPixelOrder(uint32_t shmFormat) {
    // wl_shm formats name the little-endian 32-bit word: XRGB8888 is B, G, R, X in memory.
    switch (shmFormat) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888: return PixelOrder::bgrx;
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888: return PixelOrder::rgbx;
    default: return std::nullopt;
    }
}

}  // namespace quill
