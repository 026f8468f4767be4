/*
 * Builds the channel layout record, filling only its first four bytes with the layout tag.
 */
#include "platform/ChannelLayout.h"

namespace quill {
namespace {

constexpr uint32_t kLayoutTagMono = 0x640001;
constexpr uint32_t kLayoutTagStereo = 0x650002;

}  // namespace

std::array<uint8_t, 32> channelLayoutData(int channels) {
    std::array<uint8_t, 32> record{};
    // Every count but one, zero and negative counts included, gets the stereo tag.
    uint32_t tag = channels == 1 ? kLayoutTagMono : kLayoutTagStereo;
    for (int i = 0; i < 4; ++i) record[std::size_t(i)] = uint8_t(tag >> (8 * i));
    return record;
}

}  // namespace quill
