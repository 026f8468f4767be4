#include <gtest/gtest.h>

#include "ffmpeg/X264Threads.h"

namespace quill {
namespace {

TEST(X264Threads, GrowWithThePictureRateBetweenTwoAndEight) {
    struct Case {
        int width, height, fps, threads;
    };
    const Case cases[] = {
        {1920, 1080, 60, 2},  // the reference
        {1280, 720, 30, 2},   // a camera: never fewer than two
        {1920, 1080, 30, 2},
        {1920, 1080, 61, 3},  // just over the reference
        {2560, 1440, 60, 4},
        {3840, 2160, 60, 8},
        {7680, 4320, 120, 8},  // never more than eight
        {640, 480, 0, 2},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(x264ThreadsFor(each.width, each.height, each.fps), each.threads)
            << each.width << "x" << each.height << "@" << each.fps;
    }
}

}  // namespace
}  // namespace quill
