#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace quill {

// The 32-byte audio channel layout record for a channel count: the layout tag
// (mono for one channel, stereo for any other count) as a little-endian
// 32-bit number, then a zero channel bitmap, zero channel descriptions and
// zero padding.
std::array<uint8_t, 32> channelLayoutData(int channels);

}  // namespace quill
