#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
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
// varies, now and then a long one (this process was busy). With `preempted`,
// that share of the later chunks of a cycle is read 1 to 4 ms after the one
// before it (this thread lost the processor in between).
std::vector<Arrival> serve(const std::vector<Stretch>& stretches, double start = 100.0, double preempted = 0) {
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
            bool first = true;
            while (written - sent >= kChunk) {
                if (!first && preempted > 0 && random() < preempted) arrival += 0.001 + 0.003 * random();
                first = false;
                out.push_back({arrival, kChunk, start + double(sent) / kRate});
                arrival += 0.00001;  // the pieces of one hand-over come together
                sent += kChunk;
            }
            cycle += double(stretch.quantum) / kRate;
        }
    }
    return out;
}

// Feeds the chunks to a timeline (`arrival` may move each one's arrival) and
// returns the largest error of a time once it was sure, and the largest step
// between the sure times of two chunks that follow each other in the stream.
struct Placement {
    double worst = 0;
    double largestStep = 0;
    double last = 0;  // error of the last time that became sure
};
// Times of frames in the first `from` seconds of stream are not counted.
// `latency`, when given, is the source delay reported with each chunk.
template <typename Arrive>
Placement place(const std::vector<Arrival>& arrivals, Arrive arrival, double from = 0,
                const std::vector<double>& latency = {}) {
    AudioTimeline timeline(kRate);
    Placement result;
    std::vector<std::pair<int64_t, double>> chunks;  // index, truth
    size_t next = 0;
    std::optional<double> previousEnd;
    auto settle = [&](int64_t until) {
        while (next < chunks.size() && chunks[next].first < until) {
            double placed = *timeline.timeOf(chunks[next].first);
            if (double(chunks[next].first) / kRate < from) {
                ++next;
                continue;
            }
            result.last = std::fabs(placed - chunks[next].second);
            result.worst = std::max(result.worst, result.last);
            if (previousEnd) result.largestStep = std::max(result.largestStep, std::fabs(placed - *previousEnd));
            previousEnd = placed + double(kChunk) / kRate;
            ++next;
        }
    };
    for (size_t i = 0; i < arrivals.size(); ++i) {
        chunks.emplace_back(timeline.observe(arrival(i), arrivals[i].frames, latency.empty() ? 0 : latency[i]),
                            arrivals[i].truth);
        settle(timeline.settledUntil());
    }
    return result;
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

// The graph runs at a larger buffer size than the stream's chunks (another
// stream holds it there) on a busy machine: a fifth of the later chunks of a
// cycle are read a little apart from the one before. The times stay right,
// also when the graph loses a cycle meanwhile (at 2048 frames a cycle the
// heads that place the new run are few, so it is placed less closely).
TEST(AudioTimeline, ChunksOfACycleReadApartDoNotPullTheTimesEarly) {
    struct Row {
        int quantum;
        int lostCycles;  // at 5 s
        double tolerance;
    };
    for (const Row& row : std::vector<Row>{{1024, 0, 0.001}, {1024, 1, 0.001}, {2048, 0, 0.001}, {2048, 1, 0.0015}}) {
        std::vector<Arrival> arrivals = serve({{12.0, row.quantum}}, 100.0, 0.2);
        const double since = arrivals.front().truth + std::floor(5.0 * kRate / row.quantum) * row.quantum / kRate;
        const double lost = double(row.lostCycles * row.quantum) / kRate;
        for (Arrival& a : arrivals) {
            if (a.truth >= since) {
                a.truth += lost;
                a.arrival += lost;
            }
        }
        Placement result = place(arrivals, [&](size_t i) { return arrivals[i].arrival; });
        EXPECT_LT(result.worst, row.tolerance) << row.quantum << " frames a cycle, " << row.lostCycles << " lost";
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

// The graph loses data without a word (from 3 s on, every chunk is that much
// later than its place in the stream says): the frames after it keep their
// true times, those before it too.
TEST(AudioTimeline, DataLostWithoutNoticeStartsANewRunWhereItHappened) {
    // With a capture device's delay too: the reports say nothing of the loss.
    for (double delay : {0.0, 0.012}) {
        for (double lost : {0.0053, 0.0107, 0.0213, 0.1, 0.5}) {
            std::vector<Arrival> arrivals = serve({{6.0, 256}});
            const double since = arrivals.front().truth + 3.0;
            for (Arrival& a : arrivals) {
                if (a.truth >= since) {
                    a.truth += lost;
                    a.arrival += lost;
                }
            }
            Placement result = place(arrivals, [&](size_t i) { return arrivals[i].arrival + delay; }, 0,
                                     std::vector<double>(arrivals.size(), delay));
            EXPECT_LT(result.worst, 0.001) << "lost " << lost << ", delay " << delay;
        }
    }
}

// On a loaded machine the graph loses a few cycles again and again, 60 to
// 300 ms apart. Losses closer together than the evidence a new run needs
// cannot be told apart, but once they stop every time is right again.
TEST(AudioTimeline, RepeatedLossesAreFollowed) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::vector<Arrival> arrivals = serve({{10.0, 256}});
        const double begin = arrivals.front().truth;
        std::vector<std::pair<double, double>> losses;  // from (seconds of stream), how much
        uint32_t state = seed;
        auto random = [&state] {
            state = state * 1664525u + 1013904223u;
            return double(state >> 8) / double(1u << 24);
        };
        for (double at = 3.0; at < 5.0; at += 0.06 + 0.24 * random())
            losses.emplace_back(at, double(1 + int(4 * random())) * kChunk / kRate);
        for (Arrival& a : arrivals) {
            double lost = 0;
            for (auto [at, amount] : losses)
                if (a.truth - begin >= at + lost) lost += amount;
            a.truth += lost;
            a.arrival += lost;
        }
        Placement result = place(arrivals, [&](size_t i) { return arrivals[i].arrival; }, 5.5);
        EXPECT_LT(result.worst, 0.001) << "seed " << seed;
    }
}

// A capture device's sound comes its delay after it was captured, and the
// server reports that delay now and then. The reports lag and jump (one taken
// while the graph changes its buffer size; one a cycle old). Nothing is lost
// in these rows: the times must neither step nor move.
TEST(AudioTimeline, JumpsInTheReportedDelayMakeNoStep) {
    constexpr double kDelay = 0.020;
    struct Jump {
        const char* name;
        double from;     // seconds of stream
        double seconds;  // how long the reports are off (0: one hand-over)
        double by;       // how far off they are
        int times;       // how often, 1.5 s apart
    };
    const std::vector<Jump> jumps = {
        {"one report 30 ms more", 3.0, 0, 0.030, 1},
        {"one report 20 ms less", 3.0, 0, -0.020, 1},
        {"reports 10 ms less for 0.3 s", 3.0, 0.3, -0.010, 1},
        {"reports 30 ms less for 0.6 s", 3.0, 0.6, -0.030, 1},
        {"reports 20 ms more for 0.6 s", 3.0, 0.6, 0.020, 1},
        {"reports 15 ms less for 0.4 s, again and again", 2.0, 0.4, -0.015, 8},
        {"reports 15 ms more for 0.4 s, again and again", 2.0, 0.4, 0.015, 8},
        {"reports 20 ms less for 0.3 s while the capture starts", 0.5, 0.3, -0.020, 1},
        {"reports 20 ms more for 0.3 s while the capture starts", 0.5, 0.3, 0.020, 1},
    };
    for (const Jump& jump : jumps) {
        std::vector<Arrival> arrivals = serve({{16.0, 256}});
        const double begin = arrivals.front().truth;
        std::vector<double> latency;
        for (const Arrival& a : arrivals) {
            double since = a.truth - begin;
            double off = 0;
            for (int k = 0; k < jump.times; ++k) {
                double from = jump.from + 1.5 * k;
                if (since >= from && since < from + std::max(jump.seconds, 0.004)) off = jump.by;
            }
            latency.push_back(kDelay + off);
        }
        Placement result = place(arrivals, [&](size_t i) { return arrivals[i].arrival + kDelay; }, 0, latency);
        EXPECT_LT(result.worst, 0.001) << jump.name;
        EXPECT_LT(result.largestStep, 0.0001) << jump.name;
    }
}

// The delay itself changes (the graph's buffer size changed under a capture
// device), the reports follow a little later. Nothing is lost.
TEST(AudioTimeline, ARealChangeOfDelayMakesNoStep) {
    for (double change : {0.016, -0.016}) {
        std::vector<Arrival> arrivals = serve({{12.0, 256}});
        const double begin = arrivals.front().truth;
        std::vector<double> arrive, latency;
        for (const Arrival& a : arrivals) {
            double since = a.truth - begin;
            double delay = 0.010 + (since >= 3.0 ? change : 0);
            arrive.push_back(a.arrival + delay);
            latency.push_back(0.010 + (since >= 3.1 ? change : 0));  // the report lags
        }
        Placement result = place(arrivals, [&](size_t i) { return arrive[i]; }, 0, latency);
        EXPECT_LT(result.worst, 0.002) << change;
        EXPECT_LT(result.largestStep, 0.0001) << change;
    }
}

// The stream falls behind while the graph settles as the capture starts (the
// server hands on fewer frames than time passes, a cycle at a time): those
// frames are lost for good. The hole is placed where they went missing, and
// the times after it are right and never step.
TEST(AudioTimeline, FramesLostWhileTheCaptureStartsGiveOneHoleThere) {
    for (int cycles : {4, 8, 16}) {
        std::vector<Arrival> arrivals = serve({{0.05, 1024}, {6.0, 256}});
        const double begin = arrivals.front().truth;
        double lost = 0;
        int done = 0;
        for (Arrival& a : arrivals) {
            // A cycle goes missing every 20 ms from 50 ms on.
            while (done < cycles && a.truth - begin >= 0.05 + 0.02 * done + lost) {
                lost += double(kChunk) / kRate;
                ++done;
            }
            a.truth += lost;
            a.arrival += lost;
        }
        Placement result = place(arrivals, [&](size_t i) { return arrivals[i].arrival; }, 0.5);
        EXPECT_LT(result.worst, 0.001) << cycles << " cycles";
        EXPECT_LT(result.largestStep, 0.0001) << cycles << " cycles";
    }
}

// This process or the server gets no processor time for a while (every core
// busy), no data is lost: the chunks of the stall come late, by scattered
// amounts or all at once in a burst when the stall ends. The times do not move.
TEST(AudioTimeline, ChunksReadLateOnABusyMachineDoNotMoveTheTimes) {
    struct Stall {
        const char* name;
        double from;     // seconds of stream
        double seconds;  // how long
        bool burst;      // the backlog comes at once at the end (else each chunk late by a scattered amount)
        double rightFrom;  // times are right from this many seconds of stream on
    };
    const std::vector<Stall> stalls = {
        {"scattered, mid-stream", 2.0, 0.6, false, 0},
        {"burst of 50 ms", 2.0, 0.05, true, 0},
        {"burst of 300 ms", 2.0, 0.3, true, 0},
        {"burst of 1 s", 2.0, 1.0, true, 0},
        {"two bursts", 2.0, 0.3, true, 0},
        // While the capture starts, the first times are corrected once the
        // evidence is in.
        {"scattered, while the capture starts", 0.0, 0.5, false, AudioTimeline::kFirstEvidence},
        {"burst, while the capture starts", 0.0, 0.3, true, AudioTimeline::kFirstEvidence},
    };
    for (const Stall& stall : stalls) {
        std::vector<Arrival> arrivals = serve({{8.0, 256}});
        const double begin = arrivals.front().truth;
        uint32_t seed = 7;
        std::vector<double> moved;
        double burstAt = 0;
        int inBurst = 0;
        for (const Arrival& a : arrivals) {
            double since = a.truth - begin;
            bool stalled = since >= stall.from && since < stall.from + stall.seconds;
            if (std::string(stall.name) == "two bursts")
                stalled = stalled || (since >= stall.from + 2.0 && since < stall.from + 2.0 + stall.seconds);
            if (!stalled) {
                inBurst = 0;
                moved.push_back(a.arrival);
                continue;
            }
            if (!stall.burst) {
                seed = seed * 1664525u + 1013904223u;
                moved.push_back(a.arrival + 0.005 + 0.05 * double(seed >> 8) / double(1u << 24));
                continue;
            }
            // The backlog is read in one go when the stall ends, with a short
            // pause now and then (the reading thread is preempted).
            if (inBurst == 0) burstAt = begin + stall.from + stall.seconds + (since - stall.from >= 2.0 ? 2.0 : 0.0);
            burstAt += (inBurst % 40 == 39) ? 0.002 : 0.00005;
            ++inBurst;
            moved.push_back(burstAt);
        }
        Placement result = place(arrivals, [&](size_t i) { return moved[i]; }, stall.rightFrom);
        EXPECT_LT(result.worst, 0.001) << stall.name;
        EXPECT_LT(result.largestStep, 0.0001) << stall.name;
    }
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
