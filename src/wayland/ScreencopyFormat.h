#pragma once
#include <cstdint>
#include <optional>

#include "video/NV12Converter.h"

namespace quill {

// The byte order of a wl_shm format that the screen copy can be read in:
// the 32-bit RGB formats with or without alpha; none for the rest.
std::optional<PixelOrder> shmPixelOrder(uint32_t shmFormat);

}  // namespace quill
