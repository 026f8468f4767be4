#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/HelperError.h"
#include "platform/SerialQueue.h"
#include "platform/StreamOutputs.h"
#include "platform/SystemAudio.h"

namespace quill {
namespace {

// Keeps the times of the chunks and the notices it got, on the audio queue.
class RecordingOutput final : public StreamOutput {
public:
    void streamDidOutputVideo(const VideoFrame&) override {}
    void streamDidOutputAudio(const AudioSample& sample) override { times.push_back(sample.pts); }
    void streamDidStop(const std::string&) override {}
    void streamAudioDidStop(const std::string& why) override { ended.push_back(why); }
    std::vector<double> times;
    std::vector<std::string> ended;
};

// A sound source whose chunks the test hands over itself, on its own thread.
class HandFedSource final : public SystemAudioSource {
public:
    class Capture final : public SystemAudioCapture {
    public:
        Capture(HandFedSource& source, bool starts) : source_(source), starts_(starts) {}
        bool start() override { return starts_; }
        void stop() override { source_.stopped = true; }

    private:
        HandFedSource& source_;
        bool starts_;
    };
    std::unique_ptr<SystemAudioCapture> makeCapture(int, int, Deliver deliverChunk, Ended endedCapture) override {
        ++made;
        deliver = std::move(deliverChunk);
        ended = std::move(endedCapture);
        return std::make_unique<Capture>(*this, starts);
    }
    void chunk(double pts) {
        AudioSample sample;
        sample.pts = pts;
        sample.sampleRate = 48000;
        sample.channels = 2;
        sample.data.assign(512, 0.f);
        deliver(std::move(sample));
    }
    bool starts = true;
    int made = 0;
    bool stopped = false;
    Deliver deliver;
    Ended ended;
};

StreamConfiguration withSound(bool capturesAudio) {
    StreamConfiguration configuration;
    configuration.width = 64;
    configuration.height = 64;
    configuration.capturesAudio = capturesAudio;
    return configuration;
}

TEST(StreamOutputsTest, EachOutputTypeIsAddedOnce) {
    RecordingOutput output;
    SerialQueue screen("test.screen"), audio("test.audio"), other("test.other");
    StreamOutputs outputs(output);
    outputs.add(StreamOutputType::screen, screen);
    outputs.add(StreamOutputType::audio, audio);
    EXPECT_EQ(outputs.screenQueue(), &screen);
    EXPECT_THROW(outputs.add(StreamOutputType::screen, other), PlatformError);
    EXPECT_THROW(outputs.add(StreamOutputType::audio, other), PlatformError);
    EXPECT_EQ(outputs.screenQueue(), &screen);
}

// Sound is captured only when asked for, with somewhere to go and a source
// that starts; the chunks and the end notice arrive on the audio queue, in
// order.
TEST(StreamOutputsTest, SystemSoundGoesToTheAudioQueueOnlyWhenAskedAndPossible) {
    struct Case {
        const char* name;
        bool capturesAudio;
        bool audioOutput;
        bool starts;
        bool delivers;
    };
    const Case cases[] = {
        {"asked, an audio output, the source starts", true, true, true, true},
        {"not asked", false, true, true, false},
        {"no audio output", true, false, true, false},
        {"the source cannot start", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOutput output;
        HandFedSource source;
        source.starts = c.starts;
        SerialQueue audio("test.audio");
        {
            StreamOutputs outputs(output);
            if (c.audioOutput) outputs.add(StreamOutputType::audio, audio);
            outputs.startSystemAudio(withSound(c.capturesAudio), &source);
            EXPECT_EQ(source.made, c.capturesAudio && c.audioOutput ? 1 : 0);
            if (c.delivers) {
                source.chunk(1.0);
                source.chunk(1.005);
                source.ended("the sound server went away");
            }
            outputs.drain();
            outputs.stopSystemAudio();
            EXPECT_EQ(source.stopped, c.delivers);
        }
        EXPECT_EQ(output.times, c.delivers ? std::vector<double>({1.0, 1.005}) : std::vector<double>());
        EXPECT_EQ(output.ended.size(), c.delivers ? 1u : 0u);
    }
}

// A stuck audio queue holds a bounded amount of sound: later chunks are
// dropped (the output sees the hole in their times) and the ones already
// queued still arrive once the queue moves again.
TEST(StreamOutputsTest, AStuckAudioQueueHoldsBoundedSound) {
    RecordingOutput output;
    HandFedSource source;
    SerialQueue audio("test.audio");
    StreamOutputs outputs(output);
    outputs.add(StreamOutputType::audio, audio);
    outputs.startSystemAudio(withSound(true), &source);
    std::promise<void> release;
    audio.async([moved = release.get_future().share()] { moved.wait(); });
    for (int i = 0; i < 1000; ++i) source.chunk(i * 0.005);
    release.set_value();
    outputs.drain();
    ASSERT_GE(output.times.size(), 100u);
    EXPECT_LT(output.times.size(), 1000u);
    for (size_t i = 0; i < output.times.size(); ++i) EXPECT_DOUBLE_EQ(output.times[i], double(i) * 0.005);
    // Once the queue has moved, sound goes through again.
    source.chunk(10.0);
    outputs.drain();
    EXPECT_DOUBLE_EQ(output.times.back(), 10.0);
    outputs.stopSystemAudio();
}

}  // namespace
}  // namespace quill
