/*
 * Scenario tests that drive a DeviceRecorder with scripted capture devices, scripted file writers
 * and a window system, then check the writer logs and the lines captured from Output::reporter().
 * A test builds a recorder with make, or with started, which also warms it up and waits for each
 * opened session to run. It then calls begin with a host start time, pushes samples through the
 * scripted sessions, drains them and calls stop. The bubble fixture adds a window system that logs
 * its calls, and pumps MainQueue so that main-thread bubble work runs on the test thread.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/PauseClock.h"
#include "app/Output.h"
#include "base/HostClock.h"
#include "devices/DeviceRecorder.h"
#include "platform/MainQueue.h"
#include "support/CapturedLines.h"
#include "support/ScriptedCaptureDevices.h"
#include "support/ScriptedDesktop.h"
#include "support/ScriptedWriter.h"

namespace quill {
namespace {

using test::ScriptedSessionControl;

// The constructor registers both devices, so every recorder made by the fixture can find them by
// unique id or by localized name.
const CaptureDevice kMic{"mic-1", "Built-in Microphone"};
const CaptureDevice kCamera{"cam-1", "FaceTime HD Camera"};
// A guard only: scripted sessions start at once.
constexpr double kStartWait = 10;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Returns lines.size() when the line is absent, so callers check it with ASSERT_LT against the
// size before comparing positions.
size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
    return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

class DeviceRecorderTest : public ::testing::Test {
protected:
    DeviceRecorderTest() {
        devices.add(MediaType::audio, kMic);
        devices.add(MediaType::video, kCamera);
    }

    // A nullopt id leaves that device out. The two output paths are fixed, and writer logs are
    // looked up by their file names "mic.m4a" and "webcam.mp4".
    std::shared_ptr<DeviceRecorder> make(std::optional<std::string> micId, std::optional<std::string> cameraId) {
        return DeviceRecorder::make(devices, writers, windows, Output::reporter(), pauses, std::move(micId), std::move(cameraId),
                                    "/rec/mic.m4a", "/rec/webcam.mp4");
    }

    // Made, warmed up and running.
    std::shared_ptr<DeviceRecorder> started(std::optional<std::string> micId, std::optional<std::string> cameraId) {
        auto recorder = make(std::move(micId), std::move(cameraId));
        recorder->warmUp();
        // Sessions exist only for devices the recorder opened, so a null session (a device not
        // asked for) is skipped. Only the two fixture devices' ids are checked.
        for (auto* id : {&kMic.uniqueID, &kCamera.uniqueID}) {
            auto session = devices.session(*id);
            if (session) {
                EXPECT_TRUE(session->waitUntilRunning(kStartWait));
            }
        }
        return recorder;
    }

    std::shared_ptr<ScriptedSessionControl> mic() { return devices.session(kMic.uniqueID); }
    std::shared_ptr<ScriptedSessionControl> camera() { return devices.session(kCamera.uniqueID); }

    // Declared first, so it is built before and destroyed after the devices, writers, clock and
    // windows below.
    test::CapturedLines lines;
    test::ScriptedCaptureDevices devices;
    test::ScriptedWriterFactory writers;
    PauseClock pauses;
    test::ScriptedWindowSystem windows;
};

TEST_F(DeviceRecorderTest, WithoutDevicesItIsEmptyAndOnlyLogsWhatItMayCapture) {
    auto recorder = make(std::nullopt, std::nullopt);
    EXPECT_TRUE(recorder->isEmpty());
    EXPECT_FALSE(recorder->hasMic());
    EXPECT_FALSE(recorder->hasCamera());
    // Even with no device asked for, the recorder logs one diagnostic about what capture is
    // allowed, and nothing goes to the output lines.
    EXPECT_EQ(lines.diagnostics(), std::vector<std::string>{"devices: capture allowed for sound, allowed for video"});
    EXPECT_TRUE(lines.outputLines().empty());
    EXPECT_EQ(devices.opens(), 0);
}

TEST_F(DeviceRecorderTest, DevicesThatCannotBeFoundOrOpenedBecomeWarnings) {
    struct Case {
        std::optional<std::string> micId, cameraId;
        std::vector<std::string> warnings;
    };
    devices.add(MediaType::audio, {"mic-busy", "Busy Mic"});
    // Opening this device fails with "device busy", which the third case expects inside the
    // parentheses of its warning.
    devices.failOpen("mic-busy", "device busy");
    const std::vector<Case> cases = {
        {"nope", "nope",
         {"Recording without microphone/camera: microphone unavailable (Capture source not found: microphone)",
          "Recording without microphone/camera: camera unavailable (Capture source not found: camera)"}},
        // A camera id is never looked up among microphones, nor the other way round.
        {kCamera.uniqueID, kMic.localizedName,
         {"Recording without microphone/camera: microphone unavailable (Capture source not found: microphone)",
          "Recording without microphone/camera: camera unavailable (Capture source not found: camera)"}},
        {"mic-busy", std::nullopt, {"Recording without microphone/camera: microphone unavailable (device busy)"}},
    };
    // lines keeps the warnings of every earlier case, so each case compares only the tail added
    // since the previous one: the first case adds two, and the second case slices from index 2.
    size_t before = 0;
    for (const auto& c : cases) {
        auto recorder = make(c.micId, c.cameraId);
        EXPECT_TRUE(recorder->isEmpty());
        auto warnings = lines.warnings();
        EXPECT_EQ(std::vector<std::string>(warnings.begin() + long(before), warnings.end()), c.warnings);
        before = warnings.size();
    }
}

TEST_F(DeviceRecorderTest, FindsDevicesByUniqueIdFirstThenByName) {
    // "Desk Cam" is one camera's name and another's unique id: the id wins.
    devices.add(MediaType::video, {"cam-2", "Desk Cam"});
    // This camera's unique id equals cam-2's name, so the lookup by "Desk Cam" below must open
    // this one and never cam-2.
    devices.add(MediaType::video, {"Desk Cam", "Other Camera"});
    // Both devices are named by localized name here, and the sessions are still keyed by their
    // unique ids.
    auto byName = make(kMic.localizedName, kCamera.localizedName);
    EXPECT_TRUE(byName->hasMic());
    EXPECT_TRUE(byName->hasCamera());
    ASSERT_TRUE(camera());
    EXPECT_EQ(camera()->device(), kCamera);
    // The camera session is asked for 1280x720.
    EXPECT_EQ(camera()->request().preferredWidth, 1280);
    EXPECT_EQ(camera()->request().preferredHeight, 720);
    EXPECT_TRUE(contains(lines.diagnostics(), "microphone: Built-in Microphone"));
    EXPECT_TRUE(contains(lines.diagnostics(), "camera: FaceTime HD Camera"));

    auto byId = make(std::nullopt, "Desk Cam");
    ASSERT_TRUE(devices.session("Desk Cam"));
    EXPECT_FALSE(devices.session("cam-2"));
    EXPECT_TRUE(contains(lines.diagnostics(), "camera: Other Camera"));
    EXPECT_TRUE(lines.warnings().empty());
}

TEST_F(DeviceRecorderTest, SamplesBeforeBeginAreDroppedAndTheFileOpensAtTheFirstKeptOne) {
    auto recorder = started(kMic.uniqueID, std::nullopt);
    // Before begin nothing is kept, whatever its time.
    ASSERT_TRUE(mic()->push(test::audioSample(hostNow() - 0.2, 44100, 1)));
    ASSERT_TRUE(mic()->push(test::audioSample(hostNow() + 0.5, 44100, 1)));
    mic()->drain();
    EXPECT_EQ(writers.writersMade("mic.m4a"), 0);

    const double start = hostNow();
    recorder->begin(start);
    // After begin, a sample earlier than the start is dropped. The first one at or after it opens
    // the file and becomes sessionStart, and later samples are appended without a time check, so
    // appended holds first and start - 0.2 but not start - 0.3.
    ASSERT_TRUE(mic()->push(test::audioSample(start - 0.3, 44100, 1)));  // before the start: dropped
    const double first = start + 0.01;
    ASSERT_TRUE(mic()->push(test::audioSample(first, 44100, 1)));
    ASSERT_TRUE(mic()->push(test::audioSample(start - 0.2, 44100, 1)));  // the file is open: no more checks
    mic()->drain();

    ASSERT_EQ(writers.writersMade("mic.m4a"), 1);
    auto log = writers.log("mic.m4a");
    EXPECT_EQ(log->path, "/rec/mic.m4a");
    EXPECT_EQ(log->type, FileType::m4a);
    EXPECT_EQ(log->sessionStart, first);
    EXPECT_EQ(log->appended, (std::vector<double>{first, start - 0.2}));
    ASSERT_TRUE(log->audio);
    EXPECT_EQ(log->audio->sampleRate, 44100);
    EXPECT_EQ(log->audio->channels, 1);
    // For 44100 Hz mono the writer is set to 96000 bit/s.
    EXPECT_EQ(log->audio->encoderBitRate, 96000);
    EXPECT_TRUE(contains(lines.diagnostics(), "microphone: first sample 44100 Hz, 1 ch"));

    recorder->stop();
    // firstMicTime reports the first kept sample's own time, not the begin time.
    EXPECT_EQ(recorder->firstMicTime(), first);
    log = writers.log("mic.m4a");
    EXPECT_TRUE(log->markedFinished);
    EXPECT_TRUE(log->finished);
    EXPECT_TRUE(lines.warnings().empty());
}

// A sound source holds its first samples until their times are sure, so the
// first one can be handed on well over a second after it was taken; the file
// and the manifest both start at its own time.
TEST_F(DeviceRecorderTest, AFirstSampleHandedOnLateKeepsItsOwnTime) {
    auto recorder = started(kMic.uniqueID, std::nullopt);
    // The start lies 2 s in the past, so the first sample arrives about 1.99 s after its own time
    // and still opens the file at that time.
    const double start = hostNow() - 2.0;
    recorder->begin(start);
    const double first = start + 0.01;
    ASSERT_TRUE(mic()->push(test::audioSample(first, 48000, 2)));
    mic()->drain();
    ASSERT_EQ(writers.writersMade("mic.m4a"), 1);
    EXPECT_EQ(writers.log("mic.m4a")->sessionStart, first);
    recorder->stop();
    EXPECT_EQ(recorder->firstMicTime(), first);
}

TEST_F(DeviceRecorderTest, DiagnosticNamesTheDeliveredFormatWhileTheFileGetsTheLimitedOne) {
    auto recorder = started(kMic.uniqueID, std::nullopt);
    recorder->begin(hostNow());
    // Delivered as 8000 Hz with 6 channels. The diagnostic repeats that format, while the writer
    // gets 16000 Hz, 2 channels and 160000 bit/s.
    ASSERT_TRUE(mic()->push(test::audioSample(hostNow(), 8000, 6)));
    mic()->drain();
    recorder->stop();
    EXPECT_TRUE(contains(lines.diagnostics(), "microphone: first sample 8000 Hz, 6 ch"));
    auto log = writers.log("mic.m4a");
    ASSERT_TRUE(log && log->audio);
    EXPECT_EQ(log->audio->sampleRate, 16000);
    EXPECT_EQ(log->audio->channels, 2);
    EXPECT_EQ(log->audio->encoderBitRate, 160000);
}

TEST_F(DeviceRecorderTest, CameraGoesLiveOnceAndRecordsFromTheFirstKeptFrame) {
    auto recorder = started(std::nullopt, kCamera.uniqueID);
    // A frame before begin makes the camera live but writes nothing.
    ASSERT_TRUE(camera()->push(test::videoFrame(hostNow())));
    camera()->drain();
    // A frame came before the call: no waiting.
    EXPECT_TRUE(recorder->waitForCamera(8));
    EXPECT_EQ(writers.writersMade("webcam.mp4"), 0);

    const double start = hostNow();
    recorder->begin(start);
    const double first = start + 0.02;
    ASSERT_TRUE(camera()->push(test::videoFrame(first)));
    ASSERT_TRUE(camera()->push(test::videoFrame(first + 1.0 / 30)));
    camera()->drain();
    recorder->stop();

    auto diagnostics = lines.diagnostics();
    // "camera: live" is logged once, although frames come both before and after begin.
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), "camera: live"), 1);
    EXPECT_TRUE(contains(diagnostics, "camera: first frame 1280x720"));
    EXPECT_EQ(recorder->camSize(), (DeviceRecorder::PixelSize{1280, 720}));
    EXPECT_EQ(recorder->firstCamTime(), first);
    auto log = writers.log("webcam.mp4");
    ASSERT_TRUE(log && log->video);
    EXPECT_EQ(log->type, FileType::mpeg4);
    EXPECT_EQ(log->video->width, 1280);
    EXPECT_EQ(log->video->height, 720);
    // The writer is set to 4000000 bit/s, a key frame at least every 60 frames, and no frame
    // reordering.
    EXPECT_EQ(log->video->averageBitRate, 4000000);
    EXPECT_EQ(log->video->maxKeyFrameInterval, 60);
    EXPECT_FALSE(log->video->allowFrameReordering);
    EXPECT_EQ(log->sessionStart, first);
    EXPECT_EQ(log->appended.size(), 2u);
    EXPECT_TRUE(log->finished);
    EXPECT_TRUE(lines.warnings().empty());
}

TEST_F(DeviceRecorderTest, WaitForCameraWithoutCameraAnswersAtOnce) {
    auto recorder = started(kMic.uniqueID, std::nullopt);
    EXPECT_TRUE(recorder->waitForCamera(8));
}

// Waiting 0.2 s without a frame answers false. At stop the camera is reported both as a diagnostic
// and as a warning, and it has neither a first time nor a size.
TEST_F(DeviceRecorderTest, SilentCameraTimesOutAndIsReportedAtStop) {
    auto recorder = started(std::nullopt, kCamera.uniqueID);
    EXPECT_FALSE(recorder->waitForCamera(0.2));
    recorder->begin(hostNow());
    recorder->stop();
    EXPECT_TRUE(contains(lines.diagnostics(), "camera: no frames (no writer)"));
    EXPECT_EQ(lines.warnings(), std::vector<std::string>{"camera sent no video"});
    EXPECT_FALSE(recorder->firstCamTime());
    EXPECT_FALSE(recorder->camSize());
}

// With both devices silent, stop reports the camera first in the warnings and in the diagnostics
// alike.
TEST_F(DeviceRecorderTest, StopReportsTheCameraBeforeTheMicrophone) {
    auto recorder = started(kMic.uniqueID, kCamera.uniqueID);
    recorder->begin(hostNow());
    recorder->stop();
    EXPECT_EQ(lines.warnings(), (std::vector<std::string>{"camera sent no video", "microphone sent no audio"}));
    auto diagnostics = lines.diagnostics();
    size_t cameraLine = indexOf(diagnostics, "camera: no frames (no writer)");
    size_t micLine = indexOf(diagnostics, "microphone: no audio (no writer)");
    ASSERT_LT(cameraLine, diagnostics.size());
    ASSERT_LT(micLine, diagnostics.size());
    EXPECT_LT(cameraLine, micLine);
    // Each session is stopped at least once; more stops are allowed.
    EXPECT_GE(mic()->stops(), 1);
    EXPECT_GE(camera()->stops(), 1);
}

// The writer fails to start on the first frame. Three frames still make only one writer, so the
// track stays failed and later frames never try again. The warning comes at once, and stop adds
// "camera sent no video".
TEST_F(DeviceRecorderTest, WriterThatDoesNotStartFailsTheTrackForGood) {
    test::WriterScript refuse;
    refuse.failStart = true;
    writers.script("webcam.mp4", refuse);
    auto recorder = started(std::nullopt, kCamera.uniqueID);
    recorder->begin(hostNow());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(camera()->push(test::videoFrame(hostNow())));
    camera()->drain();
    EXPECT_EQ(writers.writersMade("webcam.mp4"), 1);
    EXPECT_EQ(lines.warnings(),
              std::vector<std::string>{"Recording without microphone/camera: camera format not supported"});
    recorder->stop();
    EXPECT_EQ(lines.warnings(), (std::vector<std::string>{
                                    "Recording without microphone/camera: camera format not supported",
                                    "camera sent no video"}));
    EXPECT_TRUE(contains(lines.diagnostics(), "camera: no frames (no writer)"));
}

// Each case fails on the first sample without any warning during recording, and only stop reports
// it. Only the writer-creation case appends its own error in parentheses.
TEST_F(DeviceRecorderTest, QuietFailuresOfTheFirstSampleShowOnlyAtStop) {
    struct Case {
        const char* name;
        test::WriterScript script;
        AudioSample sample;
        std::string warning;
    };
    test::WriterScript cannotMake, refusesInput;
    cannotMake.failMake = true;
    refusesInput.refuseInput = true;
    // A sample with zero rate and zero channels, used as the case without a stream description.
    AudioSample noDescription = test::audioSample(0, 0, 0);
    const std::vector<Case> cases = {
        // The writer's own error reaches the host.
        {"writer cannot be made", cannotMake, test::audioSample(0),
         "microphone sent no audio (cannot create /rec/mic.m4a)"},
        {"input refused", refusesInput, test::audioSample(0), "microphone sent no audio"},
        {"no stream description", {}, noDescription, "microphone sent no audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // lines persists across cases, so newWarnings returns only what this case added.
        const size_t before = lines.warnings().size();
        auto newWarnings = [&] {
            auto all = lines.warnings();
            return std::vector<std::string>(all.begin() + long(before), all.end());
        };
        writers.script("mic.m4a", c.script);
        auto recorder = started(kMic.uniqueID, std::nullopt);
        recorder->begin(hostNow());
        for (int i = 0; i < 2; ++i) {
            AudioSample sample = c.sample;
            // Each copy is stamped now, so it falls after begin and is not dropped for its time.
            sample.pts = hostNow();
            ASSERT_TRUE(mic()->push(sample));
        }
        mic()->drain();
        EXPECT_TRUE(newWarnings().empty());
        recorder->stop();
        EXPECT_EQ(newWarnings(), std::vector<std::string>{c.warning});
        // No sample was ever written, so no first microphone time is known.
        EXPECT_FALSE(recorder->firstMicTime());
    }
}

// The camera did deliver: the writer's failure goes to whoever watches the
// writers, and the recorder does not claim that the camera sent nothing.
TEST_F(DeviceRecorderTest, WriterThatFailsWhileFinishingIsNotASilentCamera) {
    test::WriterScript failing;
    failing.failFinish = true;
    writers.script("webcam.mp4", failing);
    auto recorder = started(std::nullopt, kCamera.uniqueID);
    recorder->begin(hostNow());
    ASSERT_TRUE(camera()->push(test::videoFrame(hostNow())));
    camera()->drain();
    recorder->stop();
    // The diagnostic names the writer's failure reasons, and no "sent no video" warning is raised.
    EXPECT_TRUE(contains(lines.diagnostics(), "camera: writing failed (writer failed, finish failed)"));
    EXPECT_TRUE(lines.warnings().empty());
    // The track did start: its time is known even though the file failed.
    EXPECT_TRUE(recorder->firstCamTime());
}

TEST_F(DeviceRecorderTest, InputThatIsNotReadyDropsSamplesSilently) {
    test::WriterScript busy;
    // The writer input never reports ready, so samples are dropped without counting as failed
    // appends and without warnings.
    busy.notReady = true;
    writers.script("mic.m4a", busy);
    auto recorder = started(kMic.uniqueID, std::nullopt);
    recorder->begin(hostNow());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mic()->push(test::audioSample(hostNow())));
    mic()->drain();
    recorder->stop();
    auto log = writers.log("mic.m4a");
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->appended.empty());
    EXPECT_EQ(log->failedAppends, 0);
    EXPECT_TRUE(lines.warnings().empty());
}

TEST_F(DeviceRecorderTest, RuntimeErrorsAreReportedAndChangeNothingElse) {
    auto recorder = started(kMic.uniqueID, kCamera.uniqueID);
    camera()->raiseRuntimeError("camera \"FaceTime HD Camera\" was disconnected");
    // An empty error message is reported as "unknown", both in the diagnostic and in the warning.
    mic()->raiseRuntimeError("");
    EXPECT_TRUE(contains(lines.diagnostics(), "camera: session error: camera \"FaceTime HD Camera\" was disconnected"));
    EXPECT_TRUE(contains(lines.diagnostics(), "microphone: session error: unknown"));
    EXPECT_EQ(lines.warnings(),
              (std::vector<std::string>{
                  "Recording without microphone/camera: camera error (camera \"FaceTime HD Camera\" was disconnected)",
                  "Recording without microphone/camera: microphone error (unknown)"}));
    // The recording goes on.
    recorder->begin(hostNow());
    // After both runtime errors a microphone sample still makes the writer, so the errors stopped
    // nothing.
    ASSERT_TRUE(mic()->push(test::audioSample(hostNow())));
    mic()->drain();
    EXPECT_EQ(writers.writersMade("mic.m4a"), 1);
}

TEST_F(DeviceRecorderTest, SampleTimesComeThroughTheSessionClock) {
    auto recorder = started(kMic.uniqueID, kCamera.uniqueID);
    recorder->begin(hostNow());
    // The microphone's clock runs 100 s behind the host clock.
    mic()->setClockOffset(100.0);
    const double micPts = hostNow() - 100.0;
    ASSERT_TRUE(mic()->push(test::audioSample(micPts)));
    // The camera's conversion is 5 s off, its raw time right: the raw time counts.
    camera()->setClockOffset(5.0);
    const double camPts = hostNow();
    ASSERT_TRUE(camera()->push(test::videoFrame(camPts)));
    mic()->drain();
    camera()->drain();
    recorder->stop();

    ASSERT_TRUE(recorder->firstMicTime());
    EXPECT_NEAR(*recorder->firstMicTime(), micPts + 100.0, 1e-9);
    EXPECT_EQ(writers.log("mic.m4a")->sessionStart, micPts);  // the file keeps the session's own times
    EXPECT_EQ(recorder->firstCamTime(), camPts);
}

TEST_F(DeviceRecorderTest, NoSampleReachesTheRecorderAfterStop) {
    auto recorder = started(kMic.uniqueID, kCamera.uniqueID);
    recorder->begin(hostNow());
    std::atomic<bool> done{false};
    // A device that keeps delivering while the recording stops.
    std::thread device([&] {
        while (!done) {
            mic()->push(test::audioSample(hostNow()));
            camera()->push(test::videoFrame(hostNow(), 64, 48));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    recorder->stop();
    // Snapshots of the logs taken right after stop. After 30 ms more of pushing, the live logs
    // must have the same appended counts, which shows nothing was written after stop.
    auto micLog = writers.log("mic.m4a");
    auto camLog = writers.log("webcam.mp4");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    done = true;
    device.join();
    ASSERT_TRUE(micLog && camLog);
    EXPECT_FALSE(micLog->appended.empty());
    EXPECT_FALSE(camLog->appended.empty());
    EXPECT_EQ(writers.log("mic.m4a")->appended.size(), micLog->appended.size());
    EXPECT_EQ(writers.log("webcam.mp4")->appended.size(), camLog->appended.size());
    EXPECT_FALSE(mic()->running());
    EXPECT_FALSE(camera()->running());
}

TEST_F(DeviceRecorderTest, DestroyingARunningRecorderClosesItsSessions) {
    {
        auto recorder = started(kMic.uniqueID, kCamera.uniqueID);
        recorder->begin(hostNow());
        // Destroying the recorder without stop closes both sessions, and a later push is refused.
        ASSERT_TRUE(mic()->push(test::audioSample(hostNow())));
    }
    EXPECT_TRUE(mic()->closed());
    EXPECT_TRUE(camera()->closed());
    EXPECT_FALSE(mic()->push(test::audioSample(hostNow())));
}

// With the fixture's scripted window system, no bubble center is reported, with or without a
// camera.
TEST_F(DeviceRecorderTest, NoBubbleWithoutWindows) {
    auto withCamera = started(std::nullopt, kCamera.uniqueID);
    withCamera->showBubble(1);
    EXPECT_FALSE(withCamera->bubbleCenter());
    auto withoutCamera = started(kMic.uniqueID, std::nullopt);
    withoutCamera->showBubble(1);
    EXPECT_FALSE(withoutCamera->bubbleCenter());
}

// A window system with one 1440x900 screen whose bubble windows log what
// they are asked to do.
class LoggingWindowSystem : public WindowSystem {
public:
    // One counter per BubbleWindow method, plus the frame given to the latest makeBubble.
    struct Log {
        int made = 0, shows = 0, reveals = 0, frames = 0, orderOuts = 0;
        Rect frame;
    };

    bool windowsAllowed() override { return true; }
    // One screen: a 1440x900 rectangle and a second one 25 px shorter. The expected bubble frame
    // {1228, 663, 176, 176} ends 36 px from that second rectangle's right edge (1440) and bottom
    // (875).
    std::vector<ScreenInfo> screens() override { return {ScreenInfo{1, {0, 0, 1440, 900}, {0, 0, 1440, 875}}}; }
    std::unique_ptr<BubbleWindow> makeBubble(const Rect& frame) override {
        std::lock_guard<std::mutex> guard(lock_);
        ++log_.made;
        log_.frame = frame;
        // The window keeps a reference to this system, so it must not outlive it.
        return std::make_unique<Window>(*this);
    }
    // Returns a copy taken under the lock, so the test reads one consistent set of counters.
    Log log() {
        std::lock_guard<std::mutex> guard(lock_);
        return log_;
    }

private:
    class Window : public BubbleWindow {
    public:
        explicit Window(LoggingWindowSystem& system) : system_(system) {}
        void show(double) override { count(&Log::shows); }
        void presentFrame(const VideoFrame&) override { count(&Log::frames); }
        void revealPicture(double) override { count(&Log::reveals); }
        // Answers with the frame last passed to makeBubble, read through log(), which takes the
        // lock itself.
        Rect frame() override { return system_.log().frame; }
        void orderOut() override { count(&Log::orderOuts); }

    private:
        // A pointer to a Log member picks the counter, so every window method shares this one
        // locked increment.
        void count(int Log::*field) {
            std::lock_guard<std::mutex> guard(system_.lock_);
            ++(system_.log_.*field);
        }
        LoggingWindowSystem& system_;
    };

    // Guards log_ for makeBubble, the window calls and log() alike.
    std::mutex lock_;
    Log log_;
};

// The session task's calls with this test's thread as the main thread.
class DeviceRecorderBubbleTest : public DeviceRecorderTest {
protected:
    // Camera only, with bubbleWindows in place of the fixture's window system, and warmed up like
    // started.
    std::shared_ptr<DeviceRecorder> makeWithWindows() {
        auto recorder = DeviceRecorder::make(devices, writers, bubbleWindows, Output::reporter(), pauses, std::nullopt, kCamera.uniqueID,
                                             "/rec/mic.m4a", "/rec/webcam.mp4");
        recorder->warmUp();
        EXPECT_TRUE(camera()->waitUntilRunning(kStartWait));
        return recorder;
    }
    // Runs main-thread work until `done` holds (a guard of 10 s).
    void pumpUntil(const std::function<bool()>& done) {
        // The loop body runs at least once, so pending main-thread work is run even if done
        // already holds. It gives up after 10 s without failing by itself.
        const double deadline = hostNow() + 10;
        do {
            MainQueue::runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (!done() && hostNow() < deadline);
    }

    LoggingWindowSystem bubbleWindows;
};

TEST_F(DeviceRecorderBubbleTest, ShowsTheBubbleRevealsItAtTheFirstFrameAndHidesItAtStop) {
    auto recorder = makeWithWindows();
    recorder->showBubble(1);
    // The second call makes no second window: the log shows one made.
    recorder->showBubble(1);  // one window per recorder
    pumpUntil([&] { return bubbleWindows.log().shows == 1; });
    auto log = bubbleWindows.log();
    EXPECT_EQ(log.made, 1);
    EXPECT_EQ(log.frame, (Rect{1228, 663, 176, 176}));
    EXPECT_EQ(log.reveals, 0);

    ASSERT_TRUE(camera()->push(test::videoFrame(hostNow())));
    camera()->drain();
    pumpUntil([&] { return bubbleWindows.log().reveals == 1 && bubbleWindows.log().frames == 1; });
    EXPECT_EQ(bubbleWindows.log().reveals, 1);
    EXPECT_EQ(bubbleWindows.log().frames, 1);

    // bubbleCenter is asked from another thread so this thread stays free to run the main-thread
    // work it waits on.
    auto center = std::async(std::launch::async, [&] { return recorder->bubbleCenter(); });
    pumpUntil([&] { return center.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // The center of the 176x176 frame: 1228 + 88 = 1316 and 663 + 88 = 751.
    EXPECT_EQ(center.get(), (Point{1316, 751}));

    recorder->stop();
    pumpUntil([&] { return bubbleWindows.log().orderOuts == 1; });
    EXPECT_EQ(bubbleWindows.log().orderOuts, 1);
    // After stop the window is ordered out and no center is reported.
    EXPECT_FALSE(recorder->bubbleCenter());
}

TEST_F(DeviceRecorderBubbleTest, AFrameBeforeTheWindowStillRevealsThePicture) {
    auto recorder = makeWithWindows();
    // The frame arrives before any window exists, and showing the bubble afterwards still reveals
    // the picture.
    ASSERT_TRUE(camera()->push(test::videoFrame(hostNow())));
    camera()->drain();
    recorder->showBubble(1);
    pumpUntil([&] { return bubbleWindows.log().reveals >= 1; });
    EXPECT_EQ(bubbleWindows.log().shows, 1);
    EXPECT_GE(bubbleWindows.log().reveals, 1);
    recorder.reset();  // destroyed without stop: the window goes too
    pumpUntil([&] { return bubbleWindows.log().orderOuts == 1; });
    EXPECT_EQ(bubbleWindows.log().orderOuts, 1);
}

}  // namespace
}  // namespace quill
