// The pauses of a recording: what they leave out and where the rest goes, for
// samples, sound cut to the frame, manifest marks and input events.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/PauseClock.h"
#include "base/PauseLedger.h"
#include "platform/PauseCut.h"
#include "session/ManifestAssembly.h"
#include "session/PausedEvents.h"

namespace quill {
namespace {

constexpr double kStart = 1000.0;

// Paused from 1002 to 1003 and from 1005 to 1007.5 (host seconds).
PauseLedger twoPauses() {
    PauseLedger ledger;
    EXPECT_TRUE(ledger.pause(kStart + 2));
    EXPECT_TRUE(ledger.resume(kStart + 3));
    EXPECT_TRUE(ledger.pause(kStart + 5));
    EXPECT_TRUE(ledger.resume(kStart + 7.5));
    return ledger;
}

TEST(PauseLedgerTest, PausesAndResumesOnlyWhenThatChangesSomething) {
    PauseLedger ledger;
    EXPECT_FALSE(ledger.resume(kStart)) << "resume while running";
    EXPECT_FALSE(ledger.paused());
    EXPECT_TRUE(ledger.pause(kStart + 1));
    EXPECT_FALSE(ledger.pause(kStart + 1.5)) << "pause while paused";
    EXPECT_TRUE(ledger.paused());
    EXPECT_TRUE(ledger.resume(kStart + 2));
    EXPECT_FALSE(ledger.resume(kStart + 2.5)) << "resume while running";
    EXPECT_FALSE(ledger.pause(kStart + 1.9)) << "a pause before the last one ended";
    EXPECT_FALSE(ledger.pause(NAN));
    EXPECT_EQ(ledger.spans(), (std::vector<PauseLedger::Span>{{kStart + 1, kStart + 2}}));
}

TEST(PauseLedgerTest, MapsHostTimeOntoTheRecordingsTimeLine) {
    const PauseLedger ledger = twoPauses();
    struct Case {
        double host;
        bool inside;
        double recording;  // seconds after the start
    };
    const std::vector<Case> cases = {
        {0.5, false, 0.5}, {1.999, false, 1.999},  {2.0, true, 2.0},    {2.5, true, 2.0},  {3.0, false, 2.0},
        {4.0, false, 3.0}, {5.0, true, 4.0},       {7.499, true, 4.0},  {7.5, false, 4.0}, {10.0, false, 6.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(ledger.contains(kStart + c.host), c.inside);
        EXPECT_NEAR(ledger.recordingTime(kStart + c.host) - kStart, c.recording, 1e-9);
    }
    // An open pause runs on to whatever time is asked about.
    PauseLedger open = twoPauses();
    ASSERT_TRUE(open.pause(kStart + 9));
    EXPECT_TRUE(open.contains(kStart + 1e6));
    EXPECT_NEAR(open.recordingTime(kStart + 20) - kStart, 5.5, 1e-9);
}

TEST(PauseLedgerTest, KeepsTheFramesOutsideEveryPauseCutToTheFrame) {
    PauseLedger ledger;
    ASSERT_TRUE(ledger.pause(kStart + 0.01));  // frame 480 at 48 kHz
    ASSERT_TRUE(ledger.resume(kStart + 0.02 + 0.5 / 48000));  // between frames 960 and 961
    using Runs = std::vector<std::pair<int64_t, int64_t>>;
    struct Case {
        const char* name;
        double start;  // seconds after kStart
        int64_t frames;
        Runs kept;
    };
    const std::vector<Case> cases = {
        {"all before", 0.0, 480, {{0, 480}}},
        {"across the pause's begin", 0.005, 480, {{0, 240}}},
        {"inside", 0.012, 256, {}},
        {"across the pause's end", 0.015, 480, {{241, 480}}},
        {"across the whole pause", 0.0, 1440, {{0, 480}, {961, 1440}}},
        {"all after", 0.03, 256, {{0, 256}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ledger.keptFrames(kStart + c.start, c.frames, 48000), c.kept);
    }
}

TEST(PauseLedgerTest, MarksEachPauseWhereItIsCutAndHowLongItWas) {
    PauseLedger ledger = twoPauses();
    using Marks = std::vector<PauseLedger::Mark>;
    const Marks marks = ledger.marks(kStart, kStart + 10);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_NEAR(marks[0].at, 2.0, 1e-9);
    EXPECT_NEAR(marks[0].length, 1.0, 1e-9);
    EXPECT_NEAR(marks[1].at, 4.0, 1e-9);
    EXPECT_NEAR(marks[1].length, 2.5, 1e-9);
    // Stopped while paused: the last pause ends at the stop.
    ASSERT_TRUE(ledger.pause(kStart + 9));
    const Marks stopped = ledger.marks(kStart, kStart + 9.25);
    ASSERT_EQ(stopped.size(), 3u);
    EXPECT_NEAR(stopped[2].at, 5.5, 1e-9);
    EXPECT_NEAR(stopped[2].length, 0.25, 1e-9);
    EXPECT_TRUE(PauseLedger{}.marks(kStart, kStart + 10).empty());
}

TEST(PauseCutTest, SoundAroundAPauseIsJoinedWithoutAGapAndFramesInsideItAreGone) {
    PauseClock pauses;
    ASSERT_TRUE(pauses.pause(kStart + 0.01));
    ASSERT_TRUE(pauses.resume(kStart + 0.51));
    // One frame a millisecond at 1 kHz, numbered from 0, as a source on a
    // clock of its own 50 s apart from the host's delivers them.
    auto chunk = [](double hostStart, int frames) {
        AudioSample sample;
        sample.sampleRate = 1000;
        sample.channels = 1;
        sample.pts = hostStart - 50;
        for (int i = 0; i < frames; ++i) sample.data.push_back(float(std::lround((hostStart - kStart) * 1000) + i));
        return sample;
    };
    auto before = keptSound(chunk(kStart, 20), kStart, pauses);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->frames(), 10);
    EXPECT_NEAR(before->pts, kStart - 50, 1e-9);
    EXPECT_FALSE(keptSound(chunk(kStart + 0.2, 20), kStart + 0.2, pauses));
    auto after = keptSound(chunk(kStart + 0.5, 20), kStart + 0.5, pauses);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->frames(), 10);
    EXPECT_EQ(after->data.front(), 510.0f);  // the first frame at the resume
    // It follows the sound before the pause, on the source's own clock.
    EXPECT_NEAR(after->pts, before->pts + 0.010, 1e-9);

    VideoFrame frame;
    frame.pts = kStart + 0.6;
    EXPECT_FALSE(keptFrame(VideoFrame{true, kStart + 0.3, FrameStatus::complete, nullptr}, kStart + 0.3, pauses));
    auto moved = keptFrame(frame, frame.pts, pauses);
    ASSERT_TRUE(moved);
    EXPECT_NEAR(moved->pts, kStart + 0.1, 1e-9);
}

TEST(PauseCutTest, APictureThatCameWhilePausedIsShownAtTheCutOnce) {
    PauseClock pauses;
    PausedPictures pictures(pauses);
    ASSERT_TRUE(pauses.pause(kStart + 1));
    auto image = std::make_shared<NV12Image>(2, 2);
    EXPECT_FALSE(pictures.take(VideoFrame{true, kStart + 1.2, FrameStatus::complete, nullptr}, kStart + 1.2));
    ASSERT_TRUE(pauses.resume(kStart + 2));
    // Taken while paused, here after the resume but before the release: the newest held.
    EXPECT_FALSE(pictures.take(VideoFrame{true, kStart + 1.4, FrameStatus::complete, image}, kStart + 1.4));
    auto shown = pictures.release(pauses.recordingTime(kStart + 2));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->image, image) << "the newest picture";
    EXPECT_NEAR(shown->pts, kStart + 1, 1e-9);
    EXPECT_FALSE(pictures.release(kStart + 1)) << "once";
    // Taken while paused, handed over after the resume: just after the cut,
    // until a frame taken after the resume is written.
    auto late = pictures.take(VideoFrame{true, kStart + 1.6, FrameStatus::complete, image}, kStart + 1.6);
    ASSERT_TRUE(late);
    EXPECT_NEAR(late->pts, kStart + 1 + PausedPictures::kLateStep, 1e-9);
    auto after = pictures.take(VideoFrame{true, kStart + 2.1, FrameStatus::complete, image}, kStart + 2.1);
    ASSERT_TRUE(after);
    EXPECT_NEAR(after->pts, kStart + 1.1, 1e-9);
    EXPECT_FALSE(pictures.take(VideoFrame{true, kStart + 1.7, FrameStatus::complete, image}, kStart + 1.7));
    // A newer frame after the resume replaces what was held.
    ASSERT_TRUE(pauses.pause(kStart + 3));
    EXPECT_FALSE(pictures.take(VideoFrame{true, kStart + 3.5, FrameStatus::complete, image}, kStart + 3.5));
    ASSERT_TRUE(pauses.resume(kStart + 4));
    EXPECT_TRUE(pictures.take(VideoFrame{true, kStart + 4.1, FrameStatus::complete, image}, kStart + 4.1));
    EXPECT_FALSE(pictures.release(kStart + 2));
}

TEST(PauseCutTest, SoundThatCameWhilePausedButReachesPastTheResumeKeepsItsTail) {
    PauseClock pauses;
    PausedSound sound(pauses);
    auto chunk = [](double hostStart) {
        AudioSample sample;
        sample.sampleRate = 1000;
        sample.channels = 1;
        sample.pts = hostStart;
        sample.data.assign(10, 1.0f);  // 10 ms
        return sample;
    };
    ASSERT_EQ(sound.take(chunk(kStart), kStart).size(), 1u);
    ASSERT_TRUE(pauses.pause(kStart + 0.010));
    // Stamped into the future as it comes (its last frames after "now"):
    // while the pause is open nothing of it is written yet.
    EXPECT_TRUE(sound.take(chunk(kStart + 0.5), kStart + 0.5).empty());
    ASSERT_TRUE(pauses.resume(kStart + 0.505));
    const auto pieces = sound.take(chunk(kStart + 0.51), kStart + 0.51);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].sound.frames(), 5) << "the tail after the resume";
    EXPECT_NEAR(pieces[0].sound.pts, kStart + 0.010, 1e-9);
    EXPECT_NEAR(pieces[1].sound.pts, kStart + 0.015, 1e-9) << "and the next chunk right after it";
    EXPECT_NEAR(pieces[1].recordingTime, kStart + 0.015, 1e-9);
}

TEST(PausedEventsTest, EventsWhilePausedAreLeftOutAndLaterOnesMoveEarlier) {
    const PauseLedger ledger = twoPauses();
    std::vector<InputEventJSON> events;
    for (double t : {1.0, 2.5, 3.5, 6.0, 8.0}) events.push_back(InputEventJSON{t, "down"});
    std::vector<double> times;
    for (const auto& event : eventsWithoutPauses(events, kStart, ledger)) times.push_back(event.t);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[0], 1.0, 1e-9);
    EXPECT_NEAR(times[1], 2.5, 1e-9);
    EXPECT_NEAR(times[2], 4.5, 1e-9);
}

TEST(PausedManifestTest, DurationLeavesThePausesOutAndOffsetsStayOnTheTimeLine) {
    RecordingFacts facts;
    facts.startTime = kStart;
    facts.stopTime = kStart + 10;
    facts.pauses = twoPauses();
    facts.firstVideoTime = facts.pauses.recordingTime(kStart + 3.2);
    facts.firstMicTime = facts.pauses.recordingTime(kStart + 0.1);
    nlohmann::json manifest = assembleManifest(facts);
    EXPECT_NEAR(manifest["duration"].get<double>(), 6.5, 1e-9);
    EXPECT_NEAR(manifest["tracks"]["screen"]["offset"].get<double>(), 2.2, 1e-9);
    EXPECT_NEAR(manifest["tracks"]["mic"]["offset"].get<double>(), 0.1, 1e-9);
    EXPECT_EQ(manifest["pauses"], (nlohmann::json{{{"at", 2.0}, {"length", 1.0}}, {{"at", 4.0}, {"length", 2.5}}}));

    facts.pauses = PauseLedger{};
    EXPECT_FALSE(nlohmann::json(assembleManifest(facts)).contains("pauses"));
}

}  // namespace
}  // namespace quill
