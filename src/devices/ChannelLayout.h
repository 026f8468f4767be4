#pragma once
#include <array>
#include <cstdint>

namespace quill {

// The 32-byte audio channel layout record with one channel description: the
// layout tag (mono 0x640001 for 1 channel, stereo 0x650002 for any other
// count) little-endian in bytes 0-3, the rest zero.
std::array<uint8_t, 32> channelLayoutData(int channels);

}  // namespace quill
