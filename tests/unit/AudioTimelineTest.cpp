#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "pulse/AudioStamper.h"
#include "pulse/AudioTimeline.h"

namespace quill {
namespace {

constexpr int kRate = 48000;
constexpr int kChunk = 256;  // frames per chunk asked of the server

// One chunk as the sound server hands it over: when it is read here, how many
// frames it holds, and the true host time of its first frame.
struct Arrival {
    double arrival;
    int frames;
    double truth;
};

// A stretch of the graph running at `quantum` frames per cycle.
struct Stretch {
    double seconds;
    int quantum;
};

// The server's side: every cycle (starting at `start`) adds `quantum` frames
// to the stream's buffer, and every full chunk in it is sent at once. A
// chunk is read `delay` after its cycle began: a small hand-over time that
// varies, now and then a long one (this process was busy).
std::vector<Arrival> serve(const std::vector<Stretch>& stretches, double start = 100.0) {
    std::vector<Arrival> out;
    uint32_t seed = 12345;
    auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    double cycle = start;
    int64_t written = 0, sent = 0;
    for (const Stretch& stretch : stretches) {
        double end = cycle + stretch.seconds;
        while (cycle < end) {
            written += stretch.quantum;
            double delay = 0.0002 + 0.002 * random();
            if (random() < 0.05) delay += 0.015;
            double arrival = cycle + delay;
            while (written - sent >= kChunk) {
                out.push_back({arrival, kChunk, start + double(sent) / kRate});
                arrival += 0.00001;  // the pieces of one hand-over come together
                sent += kChunk;
            }
            cycle += double(stretch.quantum) / kRate;
        }
    }
    return out;
}

TEST(AudioTimeline, TimesAreSureOnlyALookaheadBehindTheNewestChunk) {
    AudioTimeline timeline(kRate);
    EXPECT_EQ(timeline.timeOf(0), std::nullopt);
    int64_t index = 0;
    for (const Arrival& a : serve({{1.0, 256}})) {
        EXPECT_EQ(timeline.observe(a.arrival, a.frames, 0), index);
        EXPECT_EQ(timeline.settledUntil(),
                  std::max<int64_t>(0, index + a.frames - int64_t(AudioTimeline::kLookahead * kRate)));
        index += a.frames;
    }
}

// The graph's buffer size drops as streams join and changes back and forth
// later; the times stay within a millisecond of the truth and never step.
TEST(AudioTimeline, TimesFollowTheStreamThroughBufferSizeChanges) {
    const std::vector<std::vector<Stretch>> graphs = {
        {{0.2, 1024}, {20.0, 256}},
        {{0.1, 1024}, {5.0, 256}, {3.0, 1024}, {5.0, 256}, {2.0, 512}, {5.0, 256}},
        {{10.0, 256}},
        {{10.0, 1024}},
    };
    for (size_t g = 0; g < graphs.size(); ++g) {
        AudioTimeline timeline(kRate);
        std::vector<std::pair<int64_t, double>> chunks;  // index, truth
        double worst = 0;
        for (const Arrival& a : serve(graphs[g])) {
            chunks.emplace_back(timeline.observe(a.arrival, a.frames, 0), a.truth);
            // Every frame that has become sure keeps the time it had then.
            while (!chunks.empty() && chunks.front().first < timeline.settledUntil()) {
                worst = std::max(worst, std::fabs(*timeline.timeOf(chunks.front().first) - chunks.front().second));
                chunks.erase(chunks.begin());
            }
        }
        EXPECT_LT(worst, 0.001) << "graph " << g;
    }
}

TEST(AudioTimeline, ACaptureDeviceDelayMovesTheTimesEarlier) {
    AudioTimeline timeline(kRate);
    std::vector<Arrival> arrivals = serve({{2.0, 256}});
    for (const Arrival& a : arrivals) timeline.observe(a.arrival + 0.008, a.frames, 0.008);
    EXPECT_NEAR(*timeline.timeOf(0), arrivals.front().truth, 0.001);
}

TEST(AudioTimeline, FollowsASlowDriftWithoutSteps) {
    AudioTimeline timeline(kRate);
    std::vector<Arrival> arrivals = serve({{60.0, 256}});
    double previousEnd = 0;
    int64_t previousIndex = -1;
    double worst = 0;
    for (const Arrival& a : arrivals) {
        // The sound card's clock runs 100 ppm slow against the host clock.
        double skew = (a.truth - arrivals.front().truth) * 1e-4;
        int64_t index = timeline.observe(a.arrival + skew, a.frames, 0);
        if (double(index) / kRate < 1.0) continue;
        double placed = *timeline.timeOf(index);
        if (previousIndex >= 0) {
            EXPECT_NEAR(placed, previousEnd, 0.00002) << "a step at " << index;
        }
        previousEnd = placed + double(a.frames) / kRate;
        previousIndex = index;
        if (a.truth - arrivals.front().truth > 10) worst = std::max(worst, std::fabs(placed - (a.truth + skew)));
    }
    EXPECT_LT(worst, 0.001);
}

// The graph loses data without a word (a gap of this many seconds between
// two chunks that follow each other in the stream): the frames after it keep
// their true times, those before it too.
TEST(AudioTimeline, DataLostWithoutNoticeStartsANewRunWhereItHappened) {
    for (double lost : {0.0107, 0.0213, 0.1, 0.5}) {
        AudioTimeline timeline(kRate);
        std::vector<Arrival> arrivals = serve({{6.0, 256}});
        std::vector<std::pair<int64_t, double>> sure;
        double worst = 0;
        size_t next = 0;
        for (const Arrival& a : arrivals) {
            bool after = a.truth - arrivals.front().truth > 3.0;
            double truth = a.truth + (after ? lost : 0.0);
            int64_t index = timeline.observe(a.arrival + (after ? lost : 0.0), a.frames, 0);
            sure.emplace_back(index, truth);
            while (next < sure.size() && sure[next].first < timeline.settledUntil()) {
                worst = std::max(worst, std::fabs(*timeline.timeOf(sure[next].first) - sure[next].second));
                ++next;
            }
        }
        EXPECT_LT(worst, 0.001) << "lost " << lost;
    }
}

// This process gets little processor time for a while (every core busy):
// chunks come late by scattered amounts, but no data was lost.
TEST(AudioTimeline, ChunksReadLateOnABusyMachineDoNotMoveTheTimes) {
    AudioTimeline timeline(kRate);
    std::vector<Arrival> arrivals = serve({{6.0, 256}});
    uint32_t seed = 7;
    double worst = 0;
    std::vector<std::pair<int64_t, double>> sure;
    size_t next = 0;
    for (const Arrival& a : arrivals) {
        double since = a.truth - arrivals.front().truth;
        double late = 0;
        if (since > 2.0 && since < 2.6) {
            seed = seed * 1664525u + 1013904223u;
            late = 0.005 + 0.05 * double(seed >> 8) / double(1u << 24);
        }
        sure.emplace_back(timeline.observe(a.arrival + late, a.frames, 0), a.truth);
        while (next < sure.size() && sure[next].first < timeline.settledUntil()) {
            worst = std::max(worst, std::fabs(*timeline.timeOf(sure[next].first) - sure[next].second));
            ++next;
        }
    }
    EXPECT_LT(worst, 0.001);
}

TEST(AudioTimeline, ReportedHolesMoveTheStreamIndex) {
    AudioTimeline timeline(kRate);
    EXPECT_EQ(timeline.observe(5.0, kChunk, 0), 0);
    timeline.skip(3 * kChunk);
    EXPECT_EQ(timeline.observe(5.02, kChunk, 0), 4 * kChunk);
}

TEST(AudioStamper, ChunksGoOutInOrderWithSureTimesAndAllAtTheEnd) {
    AudioStamper stamper(kRate);
    std::vector<AudioSample> out;
    std::vector<Arrival> arrivals = serve({{1.0, 256}});
    for (size_t i = 0; i < arrivals.size(); ++i) {
        AudioSample chunk;
        chunk.sampleRate = kRate;
        chunk.channels = 2;
        chunk.data.assign(size_t(arrivals[i].frames) * 2, float(i));
        for (AudioSample& ready : stamper.add(std::move(chunk), arrivals[i].arrival, 0)) out.push_back(std::move(ready));
    }
    EXPECT_LT(out.size(), arrivals.size());  // the newest wait for their evidence
    for (AudioSample& rest : stamper.flush()) out.push_back(std::move(rest));
    ASSERT_EQ(out.size(), arrivals.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].data.front(), float(i)) << i;
        EXPECT_NEAR(out[i].pts, arrivals[i].truth, 0.001) << i;
    }
}

}  // namespace
}  // namespace quill
