#include <gtest/gtest.h>

#include "ffmpeg/X264Threads.h"

namespace quill {
namespace {

TEST(X264Threads, OnePerReferenceRateBetweenOneAndFour) {
    struct Case {
        int width, height, fps, threads;
    };
    const Case cases[] = {
        {1920, 1080, 60, 1},  // the reference: one thread keeps up
        {1280, 720, 30, 1},   // a camera
        {1920, 1080, 30, 1},
        {1920, 1080, 61, 2},  // just over the reference
        {2560, 1440, 60, 2},
        {3200, 1800, 30, 2},
        {3840, 2160, 30, 2},
        {3840, 2160, 60, 4},
        {7680, 4320, 120, 4},  // never more than four
        {640, 480, 0, 1},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(x264ThreadsFor(each.width, each.height, each.fps), each.threads)
            << each.width << "x" << each.height << "@" << each.fps;
    }
}

}  // namespace
}  // namespace quill
