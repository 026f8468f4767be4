// Microphones and cameras of a real sound server and PipeWire: the
// `list-devices` command, and capture sessions of the Linux provider.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/HelperError.h"
#include "base/HostClock.h"
#include "platform/SerialQueue.h"
#include "app/LinuxCaptureDevices.h"
#include "support/DesktopTest.h"

namespace quill::test {
namespace {

using nlohmann::json;

// Guards only: a healthy desktop answers in milliseconds.
constexpr double kCommandTimeout = 30;
// Limit, in seconds, on waiting for delivered samples or for a runtime error.
constexpr double kDeliveryTimeout = 15;
// How far a sample's time may lie from the host clock when it is handled:
// the device's buffering plus a loaded machine's scheduling.
constexpr double kMaxSampleAge = 0.5;

// No window manager; the camera only on request.
DesktopOptions soundOnly(bool camera) {
    DesktopOptions options;
    options.windowManager = false;
    options.camera = camera;
    return options;
}

// Desktops with sound and, when asked for, the camera.
class ListDevicesTest : public DesktopTest {
protected:
    ListDevicesTest() : DesktopTest(soundOnly(true)) {}
};

class LinuxCaptureDevicesTest : public DesktopTest {
protected:
    LinuxCaptureDevicesTest() : DesktopTest(soundOnly(true)) {}
};

json listDevices(const TestDesktop& desktop) {
    // Runs the quill binary inside the desktop's environment, with no input.
    ProcessResult result = desktop.run({quillBinary(), "list-devices"}, "", kCommandTimeout);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(result.timedOut);
    // With exceptions off, bad output parses to a discarded value, so the is_object check below
    // reports the raw text instead of throwing.
    json parsed = json::parse(result.out, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << result.out;
    return parsed;
}

// IDs in list order; at() throws if a device has no "id".
std::vector<std::string> ids(const json& list) {
    std::vector<std::string> result;
    for (const auto& device : list) result.push_back(device.at("id").get<std::string>());
    return result;
}

// Polls `done` every 50 ms until it holds or the guard time passes.
bool eventually(const std::function<bool()>& done, double seconds = kCommandTimeout) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST_F(ListDevicesTest, ListsTheTestDevicesDefaultFirstAndNoSinkMonitor) {
    DesktopOptions options = soundOnly(true);
    TestDesktop desktop(options);

    json listed = listDevices(desktop);
    ASSERT_TRUE(listed.contains("microphones") && listed.contains("cameras")) << listed;
    // Only the desktop's test devices, each with an id and a name.
    EXPECT_EQ(listed["microphones"], json::parse(R"([{"id":"testmic","name":"TestMic"}])"));
    EXPECT_EQ(listed["cameras"], json::parse(R"([{"id":"testcam","name":"TestCam"}])"));

    // A second microphone and camera, made the defaults: they move to the front.
    desktop.run({"pw-cli", "create-node", "adapter",
                 "{ factory.name=support.null-audio-sink node.name=othermic node.description=OtherMic "
                 "media.class=Audio/Source/Virtual audio.position=[FL FR] object.linger=true }"});
    desktop.run({"pw-cli", "create-node", "spa-node-factory",
                 "{ factory.name=videotestsrc library.name=videotestsrc/libspa-videotestsrc node.name=othercam "
                 "node.description=OtherCam media.class=Video/Source media.role=Camera object.linger=true }"});
    // Retried until the server knows the new source and reports it as the default.
    ASSERT_TRUE(eventually([&] {
        return desktop.run({"pactl", "set-default-source", "othermic"}).status == 0 &&
               desktop.run({"pactl", "get-default-source"}).out == "othermic\n";
    }));
    // The default camera is chosen through PipeWire's "default" metadata.
    ASSERT_TRUE(eventually([&] {
        return desktop.run({"pw-metadata", "-n", "default", "0", "default.configured.video.source",
                            R"({ "name": "othercam" })", "Spa:String:JSON"})
                   .status == 0;
    }));
    // Listing is retried until the new default camera comes first.
    ASSERT_TRUE(eventually([&] {
        listed = listDevices(desktop);
        return ids(listed["cameras"]) == std::vector<std::string>{"othercam", "testcam"};
    })) << listed;
    EXPECT_EQ(listed["microphones"],
              json::parse(R"([{"id":"othermic","name":"OtherMic"},{"id":"testmic","name":"TestMic"}])"));
    EXPECT_EQ(listed["cameras"],
              json::parse(R"([{"id":"othercam","name":"OtherCam"},{"id":"testcam","name":"TestCam"}])"));
    // Monitor sources of sinks are never listed as microphones.
    for (const auto& id : ids(listed["microphones"])) EXPECT_EQ(id.find(".monitor"), std::string::npos) << id;
}

TEST_F(ListDevicesTest, WithoutSoundServerOrPipeWireTheListsAreEmpty) {
    // An empty private directory: no sound server socket, no PipeWire socket,
    // no session bus, no display.
    std::filesystem::path empty =
        std::filesystem::temp_directory_path() / ("quill-nodevices-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty / "home");
    Environment env = baseEnvironment();
    env["XDG_RUNTIME_DIR"] = empty.string();
    env["HOME"] = (empty / "home").string();

    auto started = std::chrono::steady_clock::now();
    // Run without any desktop, in the bare environment.
    ProcessResult result = runProcess({quillBinary(), "list-devices"}, env, "", kCommandTimeout);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Removed before the checks, so a failed check leaves nothing behind.
    std::filesystem::remove_all(empty);
    // The run time is recorded as a test property.
    RecordProperty("seconds", std::to_string(seconds));

    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(json::parse(result.out, nullptr, false), json::parse(R"({"microphones":[],"cameras":[]})"))
        << result.out;
}

// Points this process at the desktop's sound server and PipeWire for the
// provider's own connections; restores the environment afterwards.
class DesktopEnvironment {
public:
    explicit DesktopEnvironment(const TestDesktop& desktop) {
        for (const char* name : {"XDG_RUNTIME_DIR", "HOME", "DBUS_SESSION_BUS_ADDRESS"}) {
            const char* old = std::getenv(name);
            // nullopt marks a variable that was unset, so the destructor unsets it again.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::setenv(name, desktop.environment().at(name).c_str(), 1);
        }
    }
    // Restores each saved value, or unsets the variable if it had none.
    ~DesktopEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// What a session delivered, with the host time each sample was handled at.
template <typename Sample>
class Collected {
public:
    // Stamps each sample with the host time it was handled at; waiters are notified after the lock
    // is released.
    void add(const Sample& sample) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            samples_.push_back({sample, hostNow()});
        }
        changed_.notify_all();
    }
    void addError(const std::string& description) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            errors_.push_back(description);
        }
        changed_.notify_all();
    }
    // True once `count` samples are held; false after kDeliveryTimeout seconds.
    bool waitForSamples(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::duration<double>(kDeliveryTimeout),
                                 [&] { return samples_.size() >= count; });
    }
    bool waitForError() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::duration<double>(kDeliveryTimeout),
                                 [&] { return !errors_.empty(); });
    }
    // Copies under the lock, so it can be read while delivery goes on.
    std::vector<std::pair<Sample, double>> samples() const {
        std::lock_guard<std::mutex> guard(lock_);
        return samples_;
    }
    std::vector<std::string> errors() const {
        std::lock_guard<std::mutex> guard(lock_);
        return errors_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<Sample, double>> samples_;
    std::vector<std::string> errors_;
};

// Each test gets its own desktop: PipeWire's test tone source stalls once a
// consumer has left it or while the test camera runs beside it.
TEST_F(LinuxCaptureDevicesTest, MicrophoneDeliversFloatSamplesOnTheHostClock) {
    DesktopOptions options = soundOnly(false);
    TestDesktop desktop(options);
    // The source's own format, e.g. "52	testmic	PipeWire	s16le 2ch 48000Hz	SUSPENDED".
    std::string sources = desktop.run({"pactl", "list", "short", "sources"}).out;
    size_t line = sources.find("\ttestmic\t");
    ASSERT_NE(line, std::string::npos) << sources;
    // Skips the ID, name and driver columns, so `format` lands on the tab before the format
    // column.
    size_t format = sources.find('\t', sources.find('\t', line + 1) + 1);  // after the driver column
    int channels = 0, rate = 0;
    // e.g. reads 2 and 48000 from "s16le 2ch 48000Hz"; %*s skips the sample format.
    ASSERT_EQ(std::sscanf(sources.c_str() + format, "\t%*s %dch %dHz", &channels, &rate), 2) << sources;

    DesktopEnvironment environment(desktop);
    auto devices = makeLinuxCaptureDevices();
    // The provider reports that it may capture audio.
    EXPECT_TRUE(devices->mayCapture(MediaType::audio));
    EXPECT_EQ(devices->defaultDevice(MediaType::audio), (CaptureDevice{"testmic", "TestMic"}));
    auto mic = devices->deviceWithUniqueID("testmic", MediaType::audio);
    ASSERT_TRUE(mic);
    // A sink's monitor is not offered as a microphone, even by its ID.
    EXPECT_FALSE(devices->deviceWithUniqueID("testsink.monitor", MediaType::audio));

    SerialQueue queue("quill.mic");
    // Devices that are not there cannot be opened.
    EXPECT_THROW(devices->openSession({"nomic", "No Mic"}, MediaType::audio, {}, queue, {}), PlatformError);
    EXPECT_THROW(devices->openSession({"nocam", "No Cam"}, MediaType::video, {}, queue, {}), PlatformError);

    Collected<AudioSample> collected;
    CaptureCallbacks callbacks;
    callbacks.audio = [&](const AudioSample& sample) {
        // Callbacks run on the queue given to the session.
        EXPECT_TRUE(queue.isCurrent());
        collected.add(sample);
    };
    callbacks.runtimeError = [&](const std::string& description) { collected.addError(description); };
    auto session = devices->openSession(*mic, MediaType::audio, {}, queue, callbacks);
    session->startRunning();
    EXPECT_TRUE(session->isRunning());
    ASSERT_TRUE(collected.waitForSamples(10)) << "got " << collected.samples().size() << " chunks";
    session->stopRunning();
    EXPECT_FALSE(session->isRunning());

    auto samples = collected.samples();
    // toHostTime yields nothing for the microphone's sample times.
    EXPECT_FALSE(session->toHostTime(samples.front().first.pts));
    double previous = 0;
    for (const auto& [sample, handled] : samples) {
        EXPECT_EQ(sample.sampleRate, rate);
        EXPECT_EQ(sample.channels, channels);
        EXPECT_GT(sample.frames(), 0);
        // Each chunk's time lies within kMaxSampleAge of when it was handled.
        EXPECT_LT(std::abs(handled - sample.pts), kMaxSampleAge);
        // Times strictly increase from chunk to chunk.
        EXPECT_GT(sample.pts, previous);
        previous = sample.pts;
    }
    // Nothing arrives once stopRunning has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(collected.samples().size(), samples.size());
    // A normal run reports no runtime error.
    EXPECT_TRUE(collected.errors().empty());
}

TEST_F(LinuxCaptureDevicesTest, CameraDeliversNV12FramesAndReportsItsRemoval) {
    DesktopOptions options = soundOnly(true);
    TestDesktop desktop(options);
    DesktopEnvironment environment(desktop);
    auto devices = makeLinuxCaptureDevices();
    // Only the desktop's test camera is found.
    EXPECT_EQ(devices->discoverDevices(MediaType::video), (std::vector<CaptureDevice>{{"testcam", "TestCam"}}));
    EXPECT_EQ(devices->defaultDevice(MediaType::video), (CaptureDevice{"testcam", "TestCam"}));

    SerialQueue queue("quill.camera");
    Collected<VideoFrame> collected;
    CaptureCallbacks callbacks;
    callbacks.video = [&](const VideoFrame& frame) {
        EXPECT_TRUE(queue.isCurrent());
        collected.add(frame);
    };
    callbacks.runtimeError = [&](const std::string& description) { collected.addError(description); };
    auto session = devices->openSession({"testcam", "TestCam"}, MediaType::video, {}, queue, callbacks);
    session->startRunning();
    ASSERT_TRUE(collected.waitForSamples(5)) << "got " << collected.samples().size() << " frames";
    EXPECT_TRUE(session->isRunning());

    auto frames = collected.samples();
    double previous = 0;
    for (const auto& [frame, handled] : frames) {
        ASSERT_TRUE(frame.image);
        // The test camera delivers 1280x720 frames.
        EXPECT_EQ(frame.width(), 1280);
        EXPECT_EQ(frame.height(), 720);
        EXPECT_GE(frame.image->strideY, 1280);
        // A luma plane plus an interleaved chroma plane of half height: at least strideY × 720 +
        // strideUV × 360 bytes, e.g. 1280 × 720 + 1280 × 360 = 1,382,400.
        EXPECT_GE(frame.image->bytes.size(), size_t(frame.image->strideY) * 720 + size_t(frame.image->strideUV) * 360);
        EXPECT_LT(std::abs(handled - frame.pts), kMaxSampleAge);
        EXPECT_GT(frame.pts, previous);
        previous = frame.pts;
    }

    // The camera goes away while it records: one runtime error.
    ASSERT_EQ(desktop.run({"pw-cli", "destroy", "testcam"}).status, 0);
    ASSERT_TRUE(collected.waitForError());
    // Exactly one error, naming the camera by its display name.
    EXPECT_EQ(collected.errors(), std::vector<std::string>{"camera \"TestCam\" was disconnected"});
    session->stopRunning();
    // Stopping after the error still leaves the session not running.
    EXPECT_FALSE(session->isRunning());
}

}  // namespace
}  // namespace quill::test
