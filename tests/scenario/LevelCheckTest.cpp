// The `levels` command on the scripted platform: sources opened as a
// recording opens them, level lines until the stop, and the failures.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/Output.h"
#include "base/HostClock.h"
#include "base/StopSignal.h"
#include "session/LevelCheck.h"
#include "support/CapturedOutput.h"
#include "support/ErrorText.h"
#include "support/ScriptedCaptureDevices.h"

namespace quill::test {
namespace {

using nlohmann::json;

// The computer's sound as a test feeds it; `start` answers `available`.
class ScriptedSystemAudio : public SystemAudioSource {
public:
    // The value Capture::start() returns and the running state it sets; false makes the system
    // sound unavailable.
    bool available = true;

    // Records the rate and channel count asked for and keeps the delivery callback; the Ended
    // callback is ignored, so this capture never reports an end.
    std::unique_ptr<SystemAudioCapture> makeCapture(int sampleRate, int channels, Deliver deliver, Ended) override {
        std::lock_guard<std::mutex> guard(lock_);
        rate = sampleRate;
        channelCount = channels;
        deliver_ = std::move(deliver);
        return std::make_unique<Capture>(*this);
    }
    // Delivers on the caller's thread, as the capture's own thread would;
    // false while no capture runs.
    bool push(const AudioSample& sample) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!running_) return false;
        deliver_(sample);
        return true;
    }
    // Both stay 0 until makeCapture is called; a test reads rate 0 as "no system sound capture was
    // made".
    int rate = 0, channelCount = 0;

private:
    class Capture : public SystemAudioCapture {
    public:
        explicit Capture(ScriptedSystemAudio& owner) : owner_(owner) {}
        // A start turns running_ on only when `available` is true, and returns the same value.
        bool start() override {
            std::lock_guard<std::mutex> guard(owner_.lock_);
            owner_.running_ = owner_.available;
            return owner_.available;
        }
        // Once stopped, push() returns false and delivers nothing.
        void stop() override {
            std::lock_guard<std::mutex> guard(owner_.lock_);
            owner_.running_ = false;
        }

    private:
        ScriptedSystemAudio& owner_;
    };
    std::mutex lock_;
    Deliver deliver_;
    bool running_ = false;
};

// `id` may be a device id or its name; the tests use both.
LevelsConfig microphone(const std::string& id, bool systemSound = false) {
    LevelsConfig config;
    config.micId = id;
    config.systemAudio = systemSound;
    return config;
}

LevelsConfig systemSoundOnly() {
    LevelsConfig config;
    config.systemAudio = true;
    return config;
}

// Every third value is -peak and the rest +peak/2, so the largest magnitude is `peak`: the tests
// expect -6.0 for 0.5, -12.0 for 0.25 and -100.0 for 0.
AudioSample soundAt(float peak) {
    AudioSample sample = audioSample(hostNow());
    for (size_t i = 0; i < sample.data.size(); ++i) sample.data[i] = i % 3 ? peak * 0.5f : -peak;
    return sample;
}

class LevelCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The read end stands in for standard input; "stop" or closing the write end ends the run.
        ASSERT_EQ(::pipe(input), 0);
        // A single microphone, with id mic-1 and name Desk Mic, is the only capture device added.
        devices.add(MediaType::audio, {"mic-1", "Desk Mic"});
    }
    void TearDown() override {
        // The write end is closed only after the runner has been joined.
        if (runner.joinable()) runner.join();
        ::close(input[1]);
    }

    // The check runs on its own thread because run() blocks until stopped; `failure` holds its
    // error text, or nothing on a clean end.
    void start(LevelsConfig config) {
        runner = std::thread([this, config] {
            // Listening starts only after the LevelCheck is made, so an error while opening
            // sources ends the run before any stop is read.
            failure = errorText([&] {
                LevelCheck check(config, &systemAudio, devices, stop, Output::reporter());
                stop.listen(input[0]);
                check.run();
            });
            finished = true;
        });
    }
    void finish() { runner.join(); }

    // Feeds sound until a levels line shows `expected` (the whole line).
    std::optional<json> feedUntil(const std::function<void()>& feed, const json& expected) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until && !finished) {
            feed();
            for (const auto& line : out.json())
                if (line == expected) return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    int input[2] = {-1, -1};
    CapturedOutput out{CapturedOutput::Channel::output};
    ScriptedCaptureDevices devices;
    ScriptedSystemAudio systemAudio;
    // Made with no descriptor; the runner later points it at the pipe's read end.
    StopSignal stop{-1};
    std::thread runner;
    std::atomic<bool> finished{false};
    std::optional<std::string> failure;
};

TEST_F(LevelCheckTest, MicrophoneAndSystemSoundLevelsUntilTheStopThenStopped) {
    start(microphone("Desk Mic", true));  // found by its name, as a recording finds it
    auto feed = [&] {
        if (auto mic = devices.session("mic-1")) mic->push(soundAt(0.25f));
        systemAudio.push(soundAt(1.0f));
    };
    // The Desk Mic name resolves to mic-1; the microphone at peak 0.25 reads -12 and the system
    // sound at peak 1.0 reads 0.
    ASSERT_TRUE(feedUntil(feed, {{"type", "levels"}, {"mic", -12.0}, {"systemAudio", 0.0}})) << out.text();
    EXPECT_EQ(systemAudio.rate, 48000);
    EXPECT_EQ(systemAudio.channelCount, 2);
    auto quiet = [&] {
        if (auto mic = devices.session("mic-1")) mic->push(soundAt(0));
    };
    // Only the microphone is fed zeros here, yet both levels are expected to show -100.
    ASSERT_TRUE(feedUntil(quiet, {{"type", "levels"}, {"mic", -100.0}, {"systemAudio", -100.0}})) << out.text();
    ASSERT_EQ(::write(input[1], "stop\n", 5), 5);
    finish();
    EXPECT_FALSE(failure) << *failure;
    EXPECT_EQ(out.json().back(), (json{{"type", "stopped"}}));
    EXPECT_FALSE(devices.session("mic-1")->running()) << "the microphone is closed again";
}

TEST_F(LevelCheckTest, OnlyTheSourcesAskedForAreOpenedAndMeasured) {
    start(microphone("mic-1"));
    auto feed = [&] {
        if (auto mic = devices.session("mic-1")) mic->push(soundAt(0.5f));
    };
    ASSERT_TRUE(feedUntil(feed, {{"type", "levels"}, {"mic", -6.0}})) << out.text();
    EXPECT_EQ(systemAudio.rate, 0) << "no system sound capture was made";
    ::close(input[1]);  // the end of input stops it too
    // Reopening the write end on /dev/null gives TearDown a valid descriptor to close.
    input[1] = ::open("/dev/null", O_WRONLY);
    finish();
    EXPECT_FALSE(failure) << *failure;
    EXPECT_EQ(out.json().back(), (json{{"type", "stopped"}}));
}

TEST_F(LevelCheckTest, ASourceThatCannotBeOpenedEndsWithOneError) {
    struct Case {
        LevelsConfig config;
        std::function<void()> setUp;
        std::string error;
    };
    // Setups are not undone between cases, so a busy mic-1 and unavailable system sound persist;
    // each later case avoids the sources an earlier one broke.
    const Case cases[] = {
        {microphone("nosuch"), [] {}, "Capture source not found: microphone nosuch"},
        {microphone("mic-1"), [this] { devices.failOpen("mic-1", "device busy"); }, "device busy"},
        {systemSoundOnly(), [this] { systemAudio.available = false; },
         "system audio isn't available on this computer right now"},
    };
    for (const auto& c : cases) {
        c.setUp();
        out.clear();
        // run() is called on this thread without listening on the pipe, because each case ends
        // while opening its sources.
        std::optional<std::string> error = errorText([&] {
            LevelCheck check(c.config, &systemAudio, devices, stop, Output::reporter());
            check.run();
        });
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(out.json().empty()) << out.text() << " (the error line is the caller's to write)";
    }
}

}  // namespace
}  // namespace quill::test
