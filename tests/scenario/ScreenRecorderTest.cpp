/*
 * Tests ScreenRecorder by driving it through scripted stream and writer factories and reading back
 * the logs they keep. The fixture builds a recorder over a shared stream factory, writer factory,
 * pause clock and stop signal. Each test follows the same order: construct, call start, push
 * frames or audio samples through the stream, call stop with an end time. It then checks the
 * writer log for each output file, looked up by file name suffix, along with the captured warnings
 * and whether the stop signal fired.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/PauseClock.h"
#include "app/Output.h"
#include "base/HelperError.h"
#include "base/StopSignal.h"
#include "screen/ScreenRecorder.h"
#include "screen/VideoBitRate.h"
#include "support/CapturedOutput.h"
#include "support/ErrorText.h"
#include "support/ScriptedScreenStream.h"
#include "support/ScriptedWriter.h"
#include "support/VideoAppendFailures.h"

namespace quill {
namespace {

using test::CapturedOutput;
using test::helperErrorText;
using test::ScriptedScreenStreamFactory;
using test::ScriptedWriterFactory;
using test::StreamScript;
using test::WriterScript;

// Writer logs are looked up by the suffixes "screen.mp4" and "system.m4a", so these paths must
// keep those endings.
const std::string kScreenPath = "/rec/screen.mp4";
const std::string kAudioPath = "/rec/system.m4a";
// Guards the waits for work handed to the capture queues.
constexpr double kGuardSeconds = 10;

// Holds one set of scripted factories, clock and signal that every recorder made in a test shares;
// tests that need a fresh signal or writer script build their own recorder directly.
class ScreenRecorderTest : public ::testing::Test {
protected:
    // Uses display 5 and excluded process 4242, which the start test reads back from the stream
    // log. The fps value serves both as the configuration's frame interval timescale and as the
    // recorder's frame rate. Only withAudio passes the audio path, and that path decides whether
    // an audio writer and an audio stream output exist.
    std::unique_ptr<ScreenRecorder> make(bool withAudio, int width = 1920, int height = 1080, int fps = 60) {
        ContentFilter filter;
        filter.displayID = 5;
        filter.excludedProcessIDs = {4242};
        StreamConfiguration configuration;
        configuration.width = width;
        configuration.height = height;
        configuration.minimumFrameIntervalTimescale = fps;
        configuration.capturesAudio = withAudio;
        return std::make_unique<ScreenRecorder>(streams, writers, stopSignal, Output::reporter(), pauses, filter, configuration, fps,
                                                kScreenPath,
                                                withAudio ? std::optional<std::string>(kAudioPath) : std::nullopt);
    }

    // Logs the stream made at start (filter, configuration, outputs, start and stop calls) and
    // lets tests push samples, lose frames or end the stream with an error; pushes report false
    // once no running stream takes them.
    ScriptedScreenStreamFactory streams;
    // Scripts and logs writers per file suffix; a script set here also applies to writers made in
    // later loop iterations until it is replaced.
    ScriptedWriterFactory writers;
    // The recorder reads pauses from this clock, and still times are shifted by them.
    PauseClock pauses;
    // Fired by the recorder when writing fails or the capture ends by itself.
    StopSignal stopSignal;
    // Collects what the reporter writes to the output channel, where warnings appear, for the
    // fixture's whole lifetime.
    CapturedOutput output{CapturedOutput::Channel::output};
};

// --- Settings --------------------------------------------------------------

struct BitRateCase {
    // Pixel size and frame rate of one case.
    int width, height, fps;
    // Expected average bit rate in bits per second.
    int64_t bitRate;
};

// 0.12 bits per pixel and frame, at least 4 Mbit/s.
const std::vector<BitRateCase> kBitRates = {
    {1920, 1080, 60, 14929920},
    {1280, 720, 30, 4000000},   // 3317760 is below the floor
    {2560, 1440, 60, 26542080},
    {1921, 1081, 60, 14951527},  // 14951527.2, truncated
    {3840, 2160, 120, 119439360},
    {2, 2, 15, 4000000},
};

// Worked case: 1920 × 1080 × 60 × 0.12 = 14929920. 1280 × 720 × 30 × 0.12 = 3317760, which gives
// way to the 4000000 floor.
TEST(VideoBitRate, PointOneTwoBitsPerPixelPerFrameWithAFloor) {
    for (auto& c : kBitRates)
        EXPECT_EQ(videoBitRate(c.width, c.height, c.fps), c.bitRate) << c.width << "x" << c.height << "@" << c.fps;
}

// Writers are made by the constructor, so the settings can be checked without calling start.
TEST_F(ScreenRecorderTest, VideoWriterSettingsFollowThePixelSizeAndFrameRate) {
    for (auto& c : kBitRates) {
        auto recorder = make(false, c.width, c.height, c.fps);
        EXPECT_EQ(recorder->pixelWidth(), c.width);
        EXPECT_EQ(recorder->pixelHeight(), c.height);
        // Each iteration compares this log with its own case, so the check depends on log
        // returning the writer made last.
        auto log = writers.log("screen.mp4");
        ASSERT_TRUE(log && log->video);
        EXPECT_EQ(log->path, kScreenPath);
        EXPECT_EQ(log->type, FileType::mpeg4);
        EXPECT_EQ(log->video->width, c.width);
        EXPECT_EQ(log->video->height, c.height);
        EXPECT_EQ(log->video->averageBitRate, c.bitRate);
        EXPECT_EQ(log->video->expectedSourceFrameRate, c.fps);
        // Two seconds of frames between key frames, for example 120 at 60 fps.
        EXPECT_EQ(log->video->maxKeyFrameInterval, c.fps * 2);
        EXPECT_FALSE(log->video->allowFrameReordering);
        EXPECT_FALSE(log->video->scalingResizeAspect);
    }
}

// These encoder settings are fixed and do not depend on the stream configuration.
TEST_F(ScreenRecorderTest, SystemAudioWriterIsStereoAacAt48kHz) {
    auto recorder = make(true);
    auto log = writers.log("system.m4a");
    ASSERT_TRUE(log && log->audio);
    EXPECT_EQ(log->path, kAudioPath);
    EXPECT_EQ(log->type, FileType::m4a);
    EXPECT_EQ(log->audio->sampleRate, 48000);
    EXPECT_EQ(log->audio->channels, 2);
    EXPECT_EQ(log->audio->encoderBitRate, 192000);
}

// --- Construction and start failures ---------------------------------------

TEST_F(ScreenRecorderTest, ConstructionFailures) {
    // One way the writer for the given suffix fails while the constructor runs.
    struct Case {
        std::string suffix;
        WriterScript script;
        bool platformError;     // the writer factory's own error, unchanged
        std::string helperText; // otherwise this HelperError
    };
    // A failing make passes through as PlatformError; a refused input becomes a HelperError that
    // names which input failed.
    const std::vector<Case> cases = {
        {"screen.mp4", {.failMake = true}, true, ""},
        {"screen.mp4", {.refuseInput = true}, false, "Could not write recording: cannot add video input"},
        {"system.m4a", {.failMake = true}, true, ""},
        {"system.m4a", {.refuseInput = true}, false, "Could not write recording: cannot add system audio input"},
    };
    // A fresh factory per case keeps one case's script from reaching the next.
    for (auto& c : cases) {
        ScriptedWriterFactory failing;
        failing.script(c.suffix, c.script);
        // The recorder is built and destroyed inside the callable so the throw escapes it, and
        // helperErrorText gives back the HelperError's text.
        auto construct = [&] {
            ScreenRecorder recorder(streams, failing, stopSignal, Output::reporter(), pauses, ContentFilter{}, StreamConfiguration{1280, 720}, 30,
                                    kScreenPath, kAudioPath);
        };
        if (c.platformError) {
            EXPECT_THROW(construct(), PlatformError) << c.suffix;
        } else {
            EXPECT_EQ(helperErrorText(construct), c.helperText);
        }
    }
    // No case reaches stream creation, because streams are made only by start.
    EXPECT_EQ(streams.streamsMade(), 0);
}

// Runs without audio first and then with audio, checking the outputs added in order: screen first,
// audio second.
TEST_F(ScreenRecorderTest, StartAddsTheScreenOutputAndTheAudioOutputOnlyWithAnAudioFile) {
    for (bool withAudio : {false, true}) {
        auto recorder = make(withAudio);
        recorder->start();
        auto log = streams.log();
        ASSERT_TRUE(log);
        EXPECT_EQ(log->filter.displayID, 5u);
        EXPECT_EQ(log->filter.excludedProcessIDs, std::vector<int32_t>{4242});
        EXPECT_EQ(log->configuration.width, 1920);
        EXPECT_EQ(log->startCalls, 1);
        std::vector<StreamOutputType> expected{StreamOutputType::screen};
        if (withAudio) expected.push_back(StreamOutputType::audio);
        EXPECT_EQ(log->outputs, expected);
        // Destroying a started recorder stops its capture exactly once.
        recorder.reset();
        EXPECT_EQ(streams.log()->stopCalls, 1) << "a started capture ends with its recorder";
    }
}

// Errors from adding an output or from starting the stream come out of start as the same
// PlatformError text.
TEST_F(ScreenRecorderTest, StartFailuresPropagateUnchanged) {
    struct Case {
        std::optional<StreamOutputType> failAddOutput;
        bool failStart;
        bool withAudio;
        std::string message;
    };
    const std::vector<Case> cases = {
        {StreamOutputType::screen, false, false, "cannot add stream output"},
        {StreamOutputType::audio, false, true, "cannot add stream output"},
        {std::nullopt, true, false, "the display is asleep"},
    };
    for (auto& c : cases) {
        StreamScript script;
        script.failAddOutput = c.failAddOutput;
        // Only the start case scripts its own text; the add-output cases expect the scripted
        // stream's text for that failure.
        if (c.failStart) script.failStart = c.message;
        // The script applies to the stream the next start makes.
        streams.script(script);
        auto recorder = make(c.withAudio);
        try {
            recorder->start();
            // Reached only when start returned normally.
            ADD_FAILURE() << "start did not fail: " << c.message;
        } catch (const PlatformError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

// --- Frames ----------------------------------------------------------------

// A still screen is told on the recording's time line: nothing from inside a
// pause, and what follows moved earlier by it, as the pictures are.
TEST_F(ScreenRecorderTest, StillTimesLeaveThePausesOut) {
    // Trace: the still at 1.2 comes before the pause and is kept as is. The one at 1.8 falls
    // inside the 1.5 to 3.5 pause and is dropped. The one at 3.7 becomes 3.7 − 2 = 1.7.
    auto recorder = make(false);
    recorder->start();
    EXPECT_TRUE(streams.pushVideo(1.0));
    EXPECT_TRUE(streams.pushVideo(1.2, FrameStatus::idle));
    // Pause and resume report whether the clock took them.
    ASSERT_TRUE(pauses.pause(1.5));
    EXPECT_TRUE(streams.pushVideo(1.8, FrameStatus::idle));
    ASSERT_TRUE(pauses.resume(3.5));
    EXPECT_TRUE(streams.pushVideo(3.7, FrameStatus::idle));

    recorder->stop(4.0);

    auto log = writers.log("screen.mp4");
    ASSERT_EQ(log->stills.size(), 2u);
    EXPECT_DOUBLE_EQ(log->stills[0], 1.2);
    EXPECT_NEAR(log->stills[1], 1.7, 1e-9) << "2 s of pause come off";
}


// Idle frames carry no picture; once the file started, each tells the writer
// until when the last picture was still (it times the repeats of it).
TEST_F(ScreenRecorderTest, OnlyCompleteFramesAreWrittenAndTheFirstOneStartsTheFile) {
    // Trace: the idle frame at 1.0 comes before the file started and so leaves no still. Blank,
    // started and invalid frames carry nothing. The complete frame at 1.5 starts the session. The
    // idle frame at 1.6 becomes a still. The suspended frame is skipped. Frames at 1.8 and 2.4 are
    // appended.
    auto recorder = make(false);
    recorder->start();
    EXPECT_TRUE(streams.pushVideo(1.0, FrameStatus::idle));
    EXPECT_TRUE(streams.pushVideo(1.1, FrameStatus::blank));
    EXPECT_TRUE(streams.pushVideo(1.2, FrameStatus::started));
    VideoFrame invalid;
    invalid.valid = false;
    invalid.pts = 1.3;
    EXPECT_TRUE(streams.pushVideo(invalid));
    EXPECT_TRUE(streams.pushVideo(1.5));
    EXPECT_TRUE(streams.pushVideo(1.6, FrameStatus::idle));
    EXPECT_TRUE(streams.pushVideo(1.7, FrameStatus::suspended));
    EXPECT_TRUE(streams.pushVideo(1.8));
    EXPECT_TRUE(streams.pushVideo(2.4));  // after the end time, still before the drain

    recorder->stop(2.0);

    auto log = writers.log("screen.mp4");
    EXPECT_EQ(recorder->firstVideoTime(), 1.5);
    EXPECT_EQ(recorder->firstAudioTime(), std::nullopt);
    EXPECT_EQ(log->startWritingCalls, 1);
    EXPECT_EQ(log->sessionStart, 1.5);
    EXPECT_EQ(log->appended, (std::vector<double>{1.5, 1.8, 2.4}));
    EXPECT_EQ(log->stills, (std::vector<double>{1.6}));
    EXPECT_EQ(log->sessionEnd, 2.0) << "the writer cuts what comes after the end time";
    EXPECT_TRUE(log->markedFinished);
    EXPECT_TRUE(log->finished);
    EXPECT_FALSE(log->cancelled);
    EXPECT_EQ(streams.log()->stopCalls, 1);
    // Deliveries are refused once stop has stopped the capture.
    EXPECT_FALSE(streams.pushVideo(2.5)) << "no delivery after the capture stopped";
    EXPECT_FALSE(stopSignal.fired());
    EXPECT_TRUE(output.warnings().empty());
}

// 12.3456 s is 7407.36 six-hundredths, and the writer receives 7407/600 = 12.345 s.
TEST_F(ScreenRecorderTest, EndTimeReachesTheWriterInSixHundredthsOfASecond) {
    auto recorder = make(false);
    recorder->start();
    streams.pushVideo(12.0);
    recorder->stop(12.3456);
    EXPECT_DOUBLE_EQ(*writers.log("screen.mp4")->sessionEnd, 7407.0 / 600);
}

// With only idle frames no session ever starts, so stop raises a HelperError after cancelling the
// screen writer. The audio writer is never reached.
TEST_F(ScreenRecorderTest, IdleFramesOnlyMeanNoFramesAndTheScreenWriterIsCancelled) {
    auto recorder = make(true);
    recorder->start();
    streams.pushVideo(1.0, FrameStatus::idle);
    streams.pushVideo(1.1, FrameStatus::idle);

    EXPECT_EQ(helperErrorText([&] { recorder->stop(3.0); }),
              "No video frames were captured. Check that the display can be read.");
    auto screen = writers.log("screen.mp4");
    EXPECT_EQ(screen->startWritingCalls, 0);
    EXPECT_TRUE(screen->cancelled);
    EXPECT_FALSE(screen->finished);
    auto audio = writers.log("system.m4a");
    EXPECT_FALSE(audio->cancelled) << "the audio writer is left alone";
    EXPECT_FALSE(audio->finished);
    EXPECT_EQ(recorder->firstVideoTime(), std::nullopt);
}

// Stop needs no prior start to report the missing frames and cancel the screen writer.
TEST_F(ScreenRecorderTest, StopWithoutAStartedStreamReportsNoFrames) {
    auto recorder = make(false);
    EXPECT_EQ(helperErrorText([&] { recorder->stop(1.0); }),
              "No video frames were captured. Check that the display can be read.");
    EXPECT_TRUE(writers.log("screen.mp4")->cancelled);
}

// For each failure kind, the second append fails. The recorder warns once and fires the signal,
// and stop then throws that kind's error. A fresh signal and factory per case keep an earlier
// firing or script out of the next case.
TEST_F(ScreenRecorderTest, FailedAppendWarnsOnceStopsOnceAndFailsTheStop) {
    for (auto& c : test::videoAppendFailures()) {
        output.clear();
        StopSignal signal;
        ScriptedWriterFactory failing;
        failing.script("screen.mp4", {.failAppendAt = 1, .appendError = c.writerError});
        ScreenRecorder recorder(streams, failing, signal, Output::reporter(), pauses, ContentFilter{}, StreamConfiguration{1280, 720}, 30,
                                kScreenPath, std::nullopt);
        recorder.start();
        for (double pts : {1.0, 1.1, 1.2, 1.3}) ASSERT_TRUE(streams.pushVideo(pts));
        // The failure is handled on a capture queue, so the test waits for the signal instead of
        // checking it at once.
        ASSERT_TRUE(signal.waitFor(kGuardSeconds));

        EXPECT_EQ(helperErrorText([&] { recorder.stop(2.0); }), c.stopError);
        EXPECT_EQ(output.warnings(), std::vector<std::string>{c.warning});
        auto log = failing.log("screen.mp4");
        EXPECT_EQ(log->appended, std::vector<double>{1.0});
        // Frames 1.1, 1.2 and 1.3 each fail, giving 3.
        EXPECT_EQ(log->failedAppends, 3) << "later appends fail without a second warning";
        EXPECT_FALSE(log->finished) << "a failed writer is neither finished";
        EXPECT_FALSE(log->cancelled) << "nor cancelled";
    }
}

// The writer's start is scripted to fail. Only complete frames try to start it, so the idle frame
// adds no attempt and the two complete ones make 2. The signal fires, but no warning is shown.
TEST_F(ScreenRecorderTest, WriterThatDoesNotStartRaisesTheStopSignalAndRetriesOnLaterFrames) {
    struct Case {
        std::optional<std::string> startError;
        std::string stopError;
        bool cancelled;
    };
    const std::vector<Case> cases = {
        {"cannot start", "Could not write recording: cannot start", false},
        // Without an error from the writer nothing is recorded as the failure,
        // so the stop sees no frame.
        {std::nullopt, "No video frames were captured. Check that the display can be read.", true},
    };
    for (auto& c : cases) {
        output.clear();
        StopSignal signal;
        ScriptedWriterFactory failing;
        failing.script("screen.mp4", {.failStart = true, .startError = c.startError});
        ScreenRecorder recorder(streams, failing, signal, Output::reporter(), pauses, ContentFilter{}, StreamConfiguration{1280, 720}, 30,
                                kScreenPath, std::nullopt);
        recorder.start();
        streams.pushVideo(1.0, FrameStatus::idle);
        streams.pushVideo(1.1);
        streams.pushVideo(1.2);
        // The failed start is handled on a capture queue, so the signal is awaited.
        ASSERT_TRUE(signal.waitFor(kGuardSeconds));

        EXPECT_EQ(helperErrorText([&] { recorder.stop(2.0); }), c.stopError);
        auto log = failing.log("screen.mp4");
        EXPECT_EQ(log->startWritingCalls, 2) << "each complete frame tries to start the writer";
        EXPECT_TRUE(log->appended.empty());
        EXPECT_EQ(log->cancelled, c.cancelled);
        EXPECT_EQ(recorder.firstVideoTime(), std::nullopt);
        EXPECT_TRUE(output.warnings().empty()) << "a writer that does not start is not announced";
    }
}

// The first complete frame starts the file and sets the first video time even though the input is
// not ready. Frames offered while it is not ready are dropped, not counted as failed appends, and
// the file still finishes without firing the signal.
TEST_F(ScreenRecorderTest, FramesAreDroppedWhileTheInputIsNotReady) {
    writers.script("screen.mp4", {.notReady = true});
    auto recorder = make(false);
    recorder->start();
    streams.pushVideo(1.0);
    streams.pushVideo(1.1);
    recorder->stop(2.0);
    auto log = writers.log("screen.mp4");
    EXPECT_EQ(recorder->firstVideoTime(), 1.0);
    EXPECT_TRUE(log->appended.empty());
    EXPECT_EQ(log->failedAppends, 0);
    EXPECT_TRUE(log->finished);
    EXPECT_FALSE(stopSignal.fired());
}

// Before the first frame the answer is yes, so the writer can start. Afterwards it mirrors the
// input's readiness, and after stop there is no stream to ask.
TEST_F(ScreenRecorderTest, TheStreamIsToldWhetherTheEncoderWouldTakeAFrame) {
    for (bool notReady : {false, true}) {
        SCOPED_TRACE(notReady ? "encoder behind" : "encoder keeping up");
        writers.script("screen.mp4", {.notReady = notReady});
        auto recorder = make(false);
        recorder->start();
        EXPECT_EQ(streams.askCanTakeVideo(), true) << "the first frame starts the writer";
        streams.pushVideo(1.0);
        EXPECT_EQ(streams.askCanTakeVideo(), !notReady);
        recorder->stop(2.0);
        EXPECT_EQ(streams.askCanTakeVideo(), std::nullopt) << "no stream runs after the stop";
    }
}

// Trace: the 59 frames before 2.0 are dropped with no line. The idle frame counts as neither
// delivered nor lost. The complete frame at 2.0 is the 60th drop and crosses the threshold, giving
// 60 of 60 (100.0 %). The 99 drops after it add no second line.
TEST_F(ScreenRecorderTest, FramesTheEncoderCannotTakeAreSaidOnceWithTheFigures) {
    CapturedOutput log{CapturedOutput::Channel::log};
    writers.script("screen.mp4", {.notReady = true});
    auto recorder = make(false, 2560, 1440, 60);
    recorder->start();
    for (int i = 0; i < 59; ++i) streams.pushVideo(1.0 + i / 60.0);
    streams.pushVideo(2.0, FrameStatus::idle);  // carries no picture: not a frame lost
    streams.pushVideo(2.0);
    for (int i = 1; i < 100; ++i) streams.pushVideo(2.0 + i / 60.0);
    recorder->stop(4.0);
    std::vector<std::string> said;
    for (const auto& line : log.lines())
        if (line.find("cannot keep up") != std::string::npos) said.push_back(line);
    ASSERT_EQ(said.size(), 1u) << "said once, when the threshold was crossed";
    EXPECT_NE(said[0].find("60 of 60 frames lost so far (100.0 %) at 2560x1440, 60 fps: 60 dropped while the encoder was behind"), std::string::npos)
        << said[0];
}

// The first argument of loseFrames counts frames dropped while the encoder was behind, the second
// frames missed while the capture was busy; both add to the frames owed alongside the 200
// delivered.
TEST_F(ScreenRecorderTest, FramesTheStreamLostAreCountedWithTheFramesItDeliveredAndSaidOnce) {
    CapturedOutput log{CapturedOutput::Channel::log};
    auto recorder = make(false, 3840, 2160, 60);
    recorder->start();
    for (int i = 0; i < 200; ++i) streams.pushVideo(1.0 + i / 60.0);
    ASSERT_EQ(streams.askCanTakeVideo(), true) << "every frame was taken";
    // 2 of 202 frames owed are under the 1 % share; the third crosses it.
    ASSERT_TRUE(streams.loseFrames(2, 0));
    // 3 of 203 is about 1.48 %, printed as 1.5 %, which crosses the 1 % share and is said here.
    ASSERT_TRUE(streams.loseFrames(0, 1));
    // Five more drops make 7 dropped and 1 missed out of 208; these appear only in the summary
    // given at the end.
    ASSERT_TRUE(streams.loseFrames(5, 0));
    recorder->stop(5.0);
    std::vector<std::string> said;
    for (const auto& line : log.lines())
        if (line.find("cannot keep up") != std::string::npos) said.push_back(line);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("3 of 203 frames lost so far (1.5 %) at 3840x2160, 60 fps: 2 dropped while the encoder "
                           "was behind, 1 missed while the capture was busy"),
              std::string::npos)
        << said[0];
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("screen capture: 8 of 208 frames lost (7 dropped while the encoder was behind, 1 missed "
                         "while the capture was busy)") != std::string::npos;
    })) << "the figures of the whole recording, at its end";
}

// A failing finish on the screen writer turns into a HelperError from stop. Stop throws before it
// handles the audio file, which is left neither finished nor cancelled.
TEST_F(ScreenRecorderTest, WriterFailingWhileFinishingFailsTheStop) {
    writers.script("screen.mp4", {.failFinish = true});
    auto recorder = make(true);
    recorder->start();
    streams.pushVideo(1.0);
    streams.pushAudio(1.0);
    EXPECT_EQ(helperErrorText([&] { recorder->stop(2.0); }), "Could not write recording: finish failed");
    auto audio = writers.log("system.m4a");
    EXPECT_FALSE(audio->finished || audio->cancelled) << "the stop ends before the audio file";
}

// --- System audio ----------------------------------------------------------

TEST_F(ScreenRecorderTest, SystemAudioBeforeTheFirstFrameStartsTheAudioFileOnItsOwn) {
    // Trace: the sample at 0.50 starts the audio session before any picture, and the invalid
    // sample is skipped. The idle frame does not set the first video time, so 0.70 does. Audio
    // arriving after the picture is still appended, and no end time is given to the audio writer.
    auto recorder = make(true);
    recorder->start();
    EXPECT_TRUE(streams.pushAudio(0.50));
    EXPECT_TRUE(streams.pushAudio(0.51));
    AudioSample invalid;
    invalid.valid = false;
    invalid.pts = 0.515;
    EXPECT_TRUE(streams.pushAudio(invalid));
    EXPECT_TRUE(streams.pushVideo(0.60, FrameStatus::idle));
    EXPECT_TRUE(streams.pushVideo(0.70));
    EXPECT_TRUE(streams.pushAudio(0.52));

    recorder->stop(1.0);

    EXPECT_EQ(recorder->firstAudioTime(), 0.50);
    EXPECT_EQ(recorder->firstVideoTime(), 0.70);
    auto audio = writers.log("system.m4a");
    EXPECT_EQ(audio->sessionStart, 0.50);
    EXPECT_EQ(audio->appended, (std::vector<double>{0.50, 0.51, 0.52}));
    EXPECT_TRUE(audio->markedFinished);
    EXPECT_TRUE(audio->finished);
    EXPECT_EQ(audio->sessionEnd, std::nullopt) << "the audio file is not cut at the end time";
    EXPECT_TRUE(writers.log("screen.mp4")->finished);
}

// In both cases nothing is appended to the audio file, so it is cancelled. With a start that
// fails, each of the two samples tries once, giving 2 calls, and the first audio time stays unset.
TEST_F(ScreenRecorderTest, AudioFileWithNothingWrittenIsCancelled) {
    struct Case {
        std::string name;
        WriterScript script;
        bool pushSamples;
        int startCalls;
    };
    const std::vector<Case> cases = {
        {"no sample delivered", {}, false, 0},
        {"writer never starts", {.failStart = true}, true, 2},
    };
    for (auto& c : cases) {
        ScriptedWriterFactory scripted;
        scripted.script("system.m4a", c.script);
        StopSignal signal;
        ScreenRecorder recorder(streams, scripted, signal, Output::reporter(), pauses, ContentFilter{}, StreamConfiguration{1280, 720}, 30,
                                kScreenPath, kAudioPath);
        recorder.start();
        if (c.pushSamples) {
            streams.pushAudio(0.9);
            streams.pushAudio(0.91);
        }
        streams.pushVideo(1.0);
        // The screen file still finishes normally whatever happens to audio.
        recorder.stop(2.0);

        EXPECT_EQ(recorder.firstAudioTime(), std::nullopt) << c.name;
        auto audio = scripted.log("system.m4a");
        EXPECT_EQ(audio->startWritingCalls, c.startCalls) << c.name;
        EXPECT_TRUE(audio->cancelled) << c.name;
        EXPECT_FALSE(audio->finished) << c.name;
        EXPECT_TRUE(scripted.log("screen.mp4")->finished) << c.name;
        EXPECT_FALSE(signal.fired()) << c.name << ": audio trouble never stops a recording";
    }
    EXPECT_TRUE(output.warnings().empty());
}

// With no audio path the stream has no audio output and no audio writer is ever made.
TEST_F(ScreenRecorderTest, WithoutAnAudioFileOnlyTheScreenIsRecorded) {
    auto recorder = make(false);
    recorder->start();
    EXPECT_FALSE(streams.pushAudio(0.5)) << "the stream has no audio output";
    streams.pushVideo(1.0);
    recorder->stop(2.0);
    EXPECT_EQ(recorder->firstAudioTime(), std::nullopt);
    EXPECT_EQ(writers.writersMade("system.m4a"), 0);
    EXPECT_EQ(writers.writersMade("screen.mp4"), 1);
    EXPECT_TRUE(writers.log("screen.mp4")->finished);
}

// --- The stream stopping by itself -----------------------------------------

TEST_F(ScreenRecorderTest, StreamThatStopsWithAnErrorWarnsStopsAndFinishesNormally) {
    // The stream ending with an error fires the signal and gives one warning prefixed "Capture
    // stopped: ". A later stop still finishes both files and cuts the screen file at the given end
    // time, without a second warning.
    auto recorder = make(true);
    recorder->start();
    streams.pushVideo(1.0);
    streams.pushAudio(1.0);
    ASSERT_TRUE(streams.stopWithError("the display was disconnected"));

    EXPECT_TRUE(stopSignal.fired());
    EXPECT_EQ(output.warnings(), std::vector<std::string>{"Capture stopped: the display was disconnected"});

    recorder->stop(3.0);
    auto screen = writers.log("screen.mp4");
    EXPECT_TRUE(screen->finished);
    EXPECT_EQ(screen->sessionEnd, 3.0);
    EXPECT_EQ(screen->appended, std::vector<double>{1.0});
    EXPECT_TRUE(writers.log("system.m4a")->finished);
    EXPECT_EQ(output.warnings().size(), 1u);
}

// Only the sound stream ends here: it is warned about once with the "Recording without system
// audio: " prefix, the signal stays unfired, and later frames are still appended.
TEST_F(ScreenRecorderTest, SoundThatEndsEarlyWarnsOnceAndThePictureGoesOn) {
    auto recorder = make(true);
    recorder->start();
    streams.pushVideo(1.0);
    streams.pushAudio(1.0);
    ASSERT_TRUE(streams.stopAudioWithError("the sound server ended the stream (Connection terminated)"));
    streams.pushVideo(2.0);

    recorder->stop(3.0);
    EXPECT_FALSE(stopSignal.fired());
    EXPECT_EQ(output.warnings(), std::vector<std::string>{
                                    "Recording without system audio: the sound server ended the stream "
                                    "(Connection terminated)"});
    EXPECT_EQ(writers.log("screen.mp4")->appended, (std::vector<double>{1.0, 2.0}));
    // The sound file keeps what it got and is finished like any other.
    EXPECT_TRUE(writers.log("system.m4a")->finished);
}

}  // namespace
}  // namespace quill
