/*
 * Checks shmPixelOrder, which maps a wl_shm format code to the byte order in which its pixels are
 * read. XRGB and ARGB 8888 read as bgrx, XBGR and ABGR 8888 as rgbx; alpha is ignored, and the
 * other formats tried give nullopt.
 */
#include <gtest/gtest.h>
#include <wayland-client-protocol.h>

#include "wayland/ScreencopyFormat.h"

namespace quill {
namespace {

struct FormatCase {
    uint32_t shmFormat;
    // nullopt means the format is not read at all.
    std::optional<PixelOrder> order;
};

TEST(ScreencopyFormatTest, ThirtyTwoBitRgbFormatsAreReadInTheirByteOrder) {
    const FormatCase cases[] = {
        {WL_SHM_FORMAT_XRGB8888, PixelOrder::bgrx}, {WL_SHM_FORMAT_ARGB8888, PixelOrder::bgrx},
        {WL_SHM_FORMAT_XBGR8888, PixelOrder::rgbx}, {WL_SHM_FORMAT_ABGR8888, PixelOrder::rgbx},
        {WL_SHM_FORMAT_RGB565, std::nullopt},       {WL_SHM_FORMAT_XRGB2101010, std::nullopt},
        {WL_SHM_FORMAT_RGBX8888, std::nullopt},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(shmPixelOrder(c.shmFormat), c.order) << "wl_shm format " << c.shmFormat;
}

}  // namespace
}  // namespace quill
