/*
 * Tests LegacyScreenRecorder against a scripted screen capture and scripted writers, checking the
 * capture settings it asks for, the writer it makes, and how frames flow from capture to file. The
 * fixture shares one capture factory, one writer factory, a PauseClock and a StopSignal with every
 * recorder it makes, and captures both the output channel (warnings) and the log channel. Each
 * test calls start() before pushing frames and stop() last; stop() either finishes the writer,
 * cancels it when no frame came, or rethrows a failure recorded earlier. Failures while recording
 * raise the stop signal, which tests await with kGuardSeconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/PauseClock.h"
#include "app/Output.h"
#include "base/HelperError.h"
#include "base/StopSignal.h"
#include "screen/LegacyScreenRecorder.h"
#include "support/CapturedOutput.h"
#include "support/ErrorText.h"
#include "support/ScriptedScreenCapture.h"
#include "support/ScriptedWriter.h"
#include "support/VideoAppendFailures.h"

namespace quill {
namespace {

using test::CapturedOutput;
using test::helperErrorText;
using test::ScreenCaptureScript;
using test::ScriptedScreenCaptureFactory;
using test::ScriptedWriterFactory;
using test::WriterScript;

const std::string kScreenPath = "/rec/screen.mp4";
const std::string kStillStarting = "[capture] screen capture still starting after 2s; continuing";
const std::string kFirstFrame = "[capture] screen: first frame (fallback path)";
// The error stop() raises when no frame reached the writer; the writer is then cancelled, not
// finished.
const std::string kNoFrames = "No video frames were captured. Check that the display can be read.";
// Guards the waits for work handed to the capture queues.
constexpr double kGuardSeconds = 10;

class LegacyScreenRecorderTest : public ::testing::Test {
protected:
    // The defaults match the settings most tests need: display 1, no crop, 30 fps, 1280x720.
    std::unique_ptr<LegacyScreenRecorder> make(uint32_t displayID = 1, std::optional<Rect> crop = std::nullopt,
                                               int fps = 30, int width = 1280, int height = 720) {
        return std::make_unique<LegacyScreenRecorder>(capture, writers, stopSignal, Output::reporter(), pauses, displayID, crop, fps,
                                                      width, height, kScreenPath);
    }

    // Shared by every recorder made through make(), so configuration() and the writer log describe
    // the latest recorder made.
    ScriptedScreenCaptureFactory capture;
    ScriptedWriterFactory writers;
    PauseClock pauses;
    StopSignal stopSignal;
    // Collects the warnings the recorder reports through Output::reporter(); `log` below collects
    // diagnostic lines such as kFirstFrame.
    CapturedOutput output{CapturedOutput::Channel::output};
    CapturedOutput log{CapturedOutput::Channel::log};
};

// --- Construction ----------------------------------------------------------

TEST_F(LegacyScreenRecorderTest, ScreenInputAndWriterSettings) {
    auto recorder = make(2, std::nullopt, 60, 1920, 1080);
    auto configuration = capture.configuration();
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->displayID, 2u);
    // The frame-duration timescale equals the fps passed in, here 60.
    EXPECT_EQ(configuration->minFrameDurationTimescale, 60);
    EXPECT_EQ(configuration->cropRect, std::nullopt) << "no crop: the whole display";
    EXPECT_EQ(configuration->width, 1920);
    EXPECT_EQ(configuration->height, 1080);

    auto writer = writers.log("screen.mp4");
    ASSERT_TRUE(writer && writer->video);
    EXPECT_EQ(writer->path, kScreenPath);
    EXPECT_EQ(writer->type, FileType::mpeg4);
    EXPECT_EQ(writer->video->width, 1920);
    EXPECT_EQ(writer->video->height, 1080);
    // A pinned value for 1920x1080 at 60 fps; changing the bit-rate rule changes this number.
    EXPECT_EQ(writer->video->averageBitRate, 14929920);
    EXPECT_EQ(writer->video->expectedSourceFrameRate, 60);
    // 120 is twice the 60 fps passed in.
    EXPECT_EQ(writer->video->maxKeyFrameInterval, 120);
    EXPECT_FALSE(writer->video->allowFrameReordering);
    EXPECT_TRUE(writer->video->scalingResizeAspect);
    // A screen recorder has no sound, so the audio time is empty even before start.
    EXPECT_EQ(recorder->firstAudioTime(), std::nullopt);
}

TEST_F(LegacyScreenRecorderTest, CropGoesToTheScreenInputAsGiven) {
    const Rect crop{100, 50, 800, 600};
    for (uint32_t display : {1u, 2u}) {
        auto recorder = make(display, crop);
        EXPECT_EQ(capture.configuration()->cropRect, crop) << "display " << display;
    }
}

// Each case gets fresh factories so the writer and session counts belong to that case alone;
// writersMade is 0 when the display check or the writer itself fails, and 1 when failure comes
// after the writer was made.
TEST_F(LegacyScreenRecorderTest, ConstructionFailures) {
    struct Case {
        std::string name;
        ScreenCaptureScript captureScript;
        WriterScript writerScript;
        bool platformError;
        std::string helperText;
        int writersMade;
    };
    const std::vector<Case> cases = {
        {"missing display", {.displaysWithoutInput = {1}}, {}, false, "Capture source not found: display 1", 0},
        {"writer not made", {}, {.failMake = true}, true, "", 0},
        {"input refused", {}, {.refuseInput = true}, false, "Could not write recording: cannot add video input", 1},
        {"screen not opened", {.failMakeSession = "cannot open the screen"}, {}, false,
         "Could not write recording: cannot open the screen", 1},
    };
    for (auto& c : cases) {
        ScriptedScreenCaptureFactory scriptedCapture;
        scriptedCapture.script(c.captureScript);
        ScriptedWriterFactory scriptedWriters;
        scriptedWriters.script("screen.mp4", c.writerScript);
        // The recorder is destroyed at the end of the lambda, so both construction and destruction
        // run inside the error capture.
        auto construct = [&] {
            LegacyScreenRecorder recorder(scriptedCapture, scriptedWriters, stopSignal, Output::reporter(), pauses, 1, std::nullopt, 30,
                                          1280, 720, kScreenPath);
        };
        // A writer that cannot be made surfaces as PlatformError, not as helper error text.
        if (c.platformError) {
            EXPECT_THROW(construct(), PlatformError) << c.name;
        } else {
            EXPECT_EQ(helperErrorText(construct), c.helperText) << c.name;
        }
        EXPECT_EQ(scriptedWriters.writersMade("screen.mp4"), c.writersMade) << c.name;
        // No failing case leaves a capture session behind.
        EXPECT_EQ(scriptedCapture.sessionsMade(), 0) << c.name;
    }
}

// --- Start -----------------------------------------------------------------

TEST_F(LegacyScreenRecorderTest, TimelyStartRecordsFramesAndLogsTheFirstOnce) {
    auto recorder = make();
    recorder->start();
    // The start answered within the two-second deadline, so no "still starting" line is logged.
    EXPECT_EQ(log.count(kStillStarting), 0);

    // An invalid frame is accepted by the capture but never appended, so the session starts at
    // 1.0, not 0.9.
    VideoFrame invalid;
    invalid.valid = false;
    invalid.pts = 0.9;
    EXPECT_TRUE(capture.pushFrame(invalid));
    for (double pts : {1.0, 1.1, 1.2}) EXPECT_TRUE(capture.pushFrame(pts));
    EXPECT_EQ(recorder->firstAudioTime(), std::nullopt);

    recorder->stop(1.5);

    // The first appended frame sets both firstVideoTime and the writer's session start; stop(1.5)
    // becomes the session end.
    EXPECT_EQ(recorder->firstVideoTime(), 1.0);
    EXPECT_EQ(recorder->firstAudioTime(), std::nullopt);
    auto writer = writers.log("screen.mp4");
    EXPECT_EQ(writer->sessionStart, 1.0);
    EXPECT_EQ(writer->appended, (std::vector<double>{1.0, 1.1, 1.2}));
    EXPECT_EQ(writer->sessionEnd, 1.5);
    EXPECT_TRUE(writer->markedFinished);
    EXPECT_TRUE(writer->finished);
    EXPECT_EQ(log.count(kFirstFrame), 1);
    // The capture reports these three events in this order for a normal run.
    EXPECT_EQ(capture.events(), (std::vector<std::string>{"startRunning", "started", "stopRunning"}));
    // Once stopped, the capture refuses further frames.
    EXPECT_FALSE(capture.pushFrame(2.0)) << "no delivery once stopped";
    // A normal run never raises the stop signal itself.
    EXPECT_FALSE(stopSignal.fired());
    EXPECT_TRUE(output.warnings().empty());
}

TEST_F(LegacyScreenRecorderTest, TimelyStartWithoutARunningSessionFails) {
    // comesUp=false answers the start promptly but leaves the session not running, which start()
    // turns into an error.
    capture.script({.comesUp = false});
    auto recorder = make();
    EXPECT_EQ(helperErrorText([&] { recorder->start(); }), "Could not write recording: the screen capture didn't start");
    EXPECT_EQ(log.count(kStillStarting), 0);
}

TEST_F(LegacyScreenRecorderTest, StartThatFailsSaysWhy) {
    capture.script({.failStart = "cannot read the screen"});
    auto recorder = make();
    EXPECT_EQ(helperErrorText([&] { recorder->start(); }),
              "Could not write recording: the screen capture didn't start: cannot read the screen");
}

TEST_F(LegacyScreenRecorderTest, StartOutlastingTwoSecondsContinuesAndRecordsOnceUp) {
    // holdStart keeps the capture's start pending, so start() returns only on its two-second
    // deadline; this test takes that long in wall time.
    capture.script({.holdStart = true});
    auto recorder = make();
    recorder->start();  // returns on the two-second deadline: the start is still held
    EXPECT_EQ(log.count(kStillStarting), 1);
    auto events = capture.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "started"), 0) << "the start is still held";
    // A pending start delivers nothing, and no frame is written before the session runs.
    EXPECT_FALSE(capture.pushFrame(0.5)) << "nothing is delivered before the session runs";

    capture.releaseStart();
    // kGuardSeconds bounds the wait so a hung capture queue fails the test instead of blocking it.
    ASSERT_TRUE(capture.waitUntilRunning(kGuardSeconds));
    for (double pts : {3.0, 3.1}) EXPECT_TRUE(capture.pushFrame(pts));
    recorder->stop(4.0);

    // The first frame after the late start, 3.0, becomes the first video time.
    EXPECT_EQ(recorder->firstVideoTime(), 3.0);
    EXPECT_EQ(writers.log("screen.mp4")->appended, (std::vector<double>{3.0, 3.1}));
    EXPECT_TRUE(writers.log("screen.mp4")->finished);
    EXPECT_EQ(log.count(kStillStarting), 1);
    EXPECT_EQ(log.count(kFirstFrame), 1);
}

TEST_F(LegacyScreenRecorderTest, StartThatNeverComesUpEndsInNoFramesAfterTheStopWaitsForIt) {
    // The start is held and then comes up without a running session, so no frame can ever arrive.
    capture.script({.holdStart = true, .comesUp = false});
    auto recorder = make();
    recorder->start();
    EXPECT_EQ(log.count(kStillStarting), 1);

    // stop() runs on another thread because it blocks until the held start is released.
    auto stopped = std::async(std::launch::async, [&] { return helperErrorText([&] { recorder->stop(5.0); }); });
    // The stop queues behind the pending start, so it cannot end before the start does.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    capture.releaseStart();

    // With no frames the stop ends in kNoFrames, and the capture still reports started and
    // stopped.
    EXPECT_EQ(stopped.get(), kNoFrames);
    EXPECT_EQ(capture.events(), (std::vector<std::string>{"startRunning", "started", "stopRunning"}));
    EXPECT_TRUE(writers.log("screen.mp4")->cancelled);
    EXPECT_EQ(recorder->firstVideoTime(), std::nullopt);
    EXPECT_EQ(recorder->firstAudioTime(), std::nullopt);
}

// --- Stop and writing failures ---------------------------------------------

TEST_F(LegacyScreenRecorderTest, StopBeforeAnyFrameCancelsTheWriter) {
    auto recorder = make();
    recorder->start();
    EXPECT_EQ(helperErrorText([&] { recorder->stop(1.0); }), kNoFrames);
    auto writer = writers.log("screen.mp4");
    EXPECT_TRUE(writer->cancelled);
    EXPECT_FALSE(writer->finished);
    EXPECT_EQ(log.count(kFirstFrame), 0);
}

// Each case uses a fresh StopSignal and writer factory but the fixture's capture, which the
// previous case's recorder has already stopped by the end of the loop body.
TEST_F(LegacyScreenRecorderTest, AfterAFailedAppendNoFrameReachesTheWriter) {
    for (auto& c : test::videoAppendFailures()) {
        output.clear();
        StopSignal signal;
        ScriptedWriterFactory failing;
        // failAppendAt=1 lets the first append (1.0) succeed and fails the second (1.1).
        failing.script("screen.mp4", {.failAppendAt = 1, .appendError = c.writerError});
        LegacyScreenRecorder recorder(capture, failing, signal, Output::reporter(), pauses, 1, std::nullopt, 30, 1280, 720,
                                      kScreenPath);
        recorder.start();
        for (double pts : {1.0, 1.1, 1.2, 1.3}) ASSERT_TRUE(capture.pushFrame(pts));
        // The recorder raises the stop signal itself after the failed append.
        ASSERT_TRUE(signal.waitFor(kGuardSeconds));

        EXPECT_EQ(helperErrorText([&] { recorder.stop(2.0); }), c.stopError);
        EXPECT_EQ(output.warnings(), std::vector<std::string>{c.warning});
        auto writer = failing.log("screen.mp4");
        EXPECT_EQ(writer->appended, std::vector<double>{1.0});
        // Exactly one append fails; 1.2 and 1.3 are dropped without reaching the writer.
        EXPECT_EQ(writer->failedAppends, 1) << "frames after the failure are dropped";
        EXPECT_FALSE(writer->finished);
        EXPECT_FALSE(writer->cancelled);
    }
}

// A capture that ends by itself fires the stop signal and warns, yet stop() still finishes the
// file with the frames it already has.
TEST_F(LegacyScreenRecorderTest, SessionThatStopsOnItsOwnStopsTheRecordingWithAWarning) {
    auto recorder = make();
    recorder->start();
    for (double pts : {1.0, 1.1}) ASSERT_TRUE(capture.pushFrame(pts));
    ASSERT_TRUE(capture.stopOnItsOwn("the display was disconnected"));
    ASSERT_TRUE(stopSignal.waitFor(kGuardSeconds));
    EXPECT_EQ(output.warnings(), (std::vector<std::string>{"Capture stopped: the display was disconnected"}));

    recorder->stop(1.5);
    auto writer = writers.log("screen.mp4");
    EXPECT_EQ(writer->appended, (std::vector<double>{1.0, 1.1})) << "the frames before the stop are kept";
    EXPECT_TRUE(writer->finished);
}

// A writer that cannot start fails on the first frame; the recorder records that failure, fires
// the stop signal and warns nobody, and stop() rethrows it.
TEST_F(LegacyScreenRecorderTest, WriterThatDoesNotStartStopsTheRecordingSilently) {
    struct Case {
        std::optional<std::string> startError;
        std::string stopError;
    };
    const std::vector<Case> cases = {
        {"cannot start", "Could not write recording: cannot start"},
        {std::nullopt, "Could not write recording: video"},
    };
    for (auto& c : cases) {
        output.clear();
        StopSignal signal;
        ScriptedWriterFactory failing;
        failing.script("screen.mp4", {.failStart = true, .startError = c.startError});
        LegacyScreenRecorder recorder(capture, failing, signal, Output::reporter(), pauses, 1, std::nullopt, 30, 1280, 720,
                                      kScreenPath);
        recorder.start();
        for (double pts : {1.0, 1.1}) ASSERT_TRUE(capture.pushFrame(pts));
        ASSERT_TRUE(signal.waitFor(kGuardSeconds));

        EXPECT_EQ(helperErrorText([&] { recorder.stop(2.0); }), c.stopError);
        auto writer = failing.log("screen.mp4");
        // Later frames do not retry startWriting once the failure is recorded.
        EXPECT_EQ(writer->startWritingCalls, 1) << "no retry once the failure is recorded";
        EXPECT_TRUE(writer->appended.empty());
        EXPECT_FALSE(writer->cancelled);
        EXPECT_TRUE(output.warnings().empty());
        EXPECT_EQ(recorder.firstVideoTime(), std::nullopt);
    }
    EXPECT_EQ(log.count(kFirstFrame), 0);
}

// The writer is marked finished before finishing fails, and stop() reports that failure.
TEST_F(LegacyScreenRecorderTest, WriterFailingWhileFinishingFailsTheStop) {
    writers.script("screen.mp4", {.failFinish = true});
    auto recorder = make();
    recorder->start();
    // The push result is not checked here; only the stop's error matters.
    capture.pushFrame(1.0);
    EXPECT_EQ(helperErrorText([&] { recorder->stop(2.0); }), "Could not write recording: finish failed");
    EXPECT_TRUE(writers.log("screen.mp4")->markedFinished);
}

}  // namespace
}  // namespace quill
