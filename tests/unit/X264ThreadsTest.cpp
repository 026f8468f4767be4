#include <gtest/gtest.h>

#include "ffmpeg/X264Threads.h"

namespace quill {
namespace {

TEST(X264Threads, GrowWithThePictureRateBetweenTwoAndFour) {
    struct Case {
        int width, height, fps, threads;
    };
    const Case cases[] = {
        {1920, 1080, 60, 2},  // the reference
        {1280, 720, 30, 2},   // a camera: never fewer than two
        {1920, 1080, 30, 2},
        {1920, 1080, 61, 3},  // just over the reference
        {2560, 1440, 60, 4},
        {3200, 1800, 30, 3},
        {3840, 2160, 60, 4},   // never more than four
        {7680, 4320, 120, 4},
        {640, 480, 0, 2},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(x264ThreadsFor(each.width, each.height, each.fps), each.threads)
            << each.width << "x" << each.height << "@" << each.fps;
    }
}

}  // namespace
}  // namespace quill
