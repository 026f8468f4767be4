// Peaks and decibels of the level meter, and the peak hold its readers share.
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/SoundLevel.h"

namespace quill::test {
namespace {

TEST(SoundLevelTest, PeakInDbfs) {
    struct Case {
        float peak;
        double dbfs;
    };
    const Case cases[] = {
        {1.0f, 0.0},        // full scale
        {0.5f, -6.0},       // -6.02 to a tenth
        {0.501187f, -6.0},  // -6.0 exactly
        {0.25f, -12.0},
        {0.1f, -20.0},
        {2.0f, 6.0},        // above full scale (float sound can be)
        {1e-3f, -60.0},
        {1e-5f, -100.0},    // the floor itself
        {1e-7f, -100.0},    // quieter: the floor
        {0.0f, -100.0},     // silence
        {-0.5f, -100.0},    // not a magnitude
        {std::numeric_limits<float>::quiet_NaN(), -100.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(peakDbfs(c.peak), c.dbfs) << "peak " << c.peak;
}

TEST(SoundLevelTest, PeakOfSamples) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> samples;
        float peak;
    };
    const Case cases[] = {
        {{}, 0.0f},
        {{0.0f, 0.0f}, 0.0f},
        {{0.1f, -0.7f, 0.3f}, 0.7f},  // negative half-waves count
        {{0.2f, nan, -0.4f}, 0.4f},   // NaN is no level
        {{inf, 0.3f, -inf}, 0.3f},    // nor is an infinity
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(samplePeak(c.samples.data(), c.samples.size()), c.peak);
}

TEST(SoundLevelTest, EachReaderTakesTheLargestPeakSinceItsOwnLastTake) {
    PeakHold hold;
    EXPECT_EQ(hold.take(PeakHold::meter), 0.0f) << "nothing added";
    hold.addPeak(0.25f);
    hold.addPeak(0.5f);
    hold.addPeak(0.125f);
    EXPECT_EQ(hold.take(PeakHold::meter), 0.5f);
    EXPECT_EQ(hold.take(PeakHold::meter), 0.0f) << "a take empties its slot";
    hold.addPeak(0.0625f);
    EXPECT_EQ(hold.take(PeakHold::meter), 0.0625f);
    // The status reader did not take yet: it still holds the largest of all.
    EXPECT_EQ(hold.take(PeakHold::status), 0.5f);
    EXPECT_EQ(hold.take(PeakHold::status), 0.0f);
}

// Peaks added on one thread while another takes: none is lost, each is taken
// once (a take and an add that race give the peak to this take or the next).
TEST(SoundLevelTest, NoPeakIsLostToATakeOnAnotherThread) {
    PeakHold hold;
    constexpr int kPeaks = 200000;
    // Rising peaks: each one is the largest so far, so each must show up in
    // some take, and the last one in the last.
    std::thread adder([&] {
        for (int i = 1; i <= kPeaks; ++i) hold.addPeak(float(i) / kPeaks);
    });
    float lastTaken = 0;
    int nonEmpty = 0;
    while (lastTaken < 1.0f) {
        const float taken = hold.take(PeakHold::meter);
        if (taken > 0) {
            EXPECT_GT(taken, lastTaken) << "a take never goes back";
            lastTaken = taken;
            ++nonEmpty;
        }
    }
    adder.join();
    EXPECT_EQ(lastTaken, 1.0f);
    EXPECT_GE(nonEmpty, 1);
    EXPECT_EQ(hold.take(PeakHold::status), 1.0f);
}

}  // namespace
}  // namespace quill::test
