// The scripted screen stream keeps the rules of the real one, so that tests
// driven by it cannot pass on behaviour the real stream never shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/HelperError.h"
#include "platform/SerialQueue.h"
#include "support/ScriptedScreenStream.h"

namespace quill::test {
namespace {

// Counts what arrives; each video frame takes a while to handle.
class SlowOutput : public StreamOutput {
public:
    // The 20 ms sleep makes handling a frame slower than pushing one, so the stop test sees frames
    // == 5 only if stopCapture waits for every queued frame handler to finish.
    void streamDidOutputVideo(const VideoFrame&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++frames;
    }
    void streamDidOutputAudio(const AudioSample&) override { ++chunks; }
    void streamDidStop(const std::string&) override { ++stops; }
    void streamAudioDidStop(const std::string&) override { ++audioStops; }

    // Atomic because the callbacks run on the serial queues while the test thread reads the
    // counts.
    std::atomic<int> frames{0}, chunks{0}, stops{0}, audioStops{0};
};

class ScriptedScreenStreamTest : public ::testing::Test {
protected:
    ScriptedScreenStreamFactory factory;
    SlowOutput output;
    // Screen and audio get separate serial queues, so ending one kind of delivery can be checked
    // against the other.
    SerialQueue video{"test.video"};
    SerialQueue audio{"test.audio"};
};

TEST_F(ScriptedScreenStreamTest, OutputsAreAddedOncePerTypeAndOnlyBeforeTheStart) {
    auto stream = factory.makeStream({}, {}, output);
    stream->addStreamOutput(StreamOutputType::screen, video);
    // A second screen output throws. After the start, adding any output throws and so does a
    // second start. The log then holds only the screen output.
    EXPECT_THROW(stream->addStreamOutput(StreamOutputType::screen, video), PlatformError);
    stream->startCapture();
    EXPECT_THROW(stream->addStreamOutput(StreamOutputType::audio, audio), PlatformError);
    EXPECT_THROW(stream->startCapture(), PlatformError);
    EXPECT_EQ(factory.log()->outputs, std::vector<StreamOutputType>{StreamOutputType::screen});
    // The audio output was rejected, so it was never added and an audio push has nowhere to go.
    EXPECT_FALSE(factory.pushAudio(1.0)) << "no audio output was added";
}

TEST_F(ScriptedScreenStreamTest, StopReturnsAfterTheLastDeliveredFrameWasHandled) {
    auto stream = factory.makeStream({}, {}, output);
    stream->addStreamOutput(StreamOutputType::screen, video);
    stream->addStreamOutput(StreamOutputType::audio, audio);
    EXPECT_FALSE(factory.pushVideo(1.0)) << "nothing is delivered before the start";
    stream->startCapture();
    // Five frames at 20 ms each are still being handled when stopCapture is called below.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(factory.pushVideo(1.0 + i));
    ASSERT_TRUE(factory.pushAudio(1.0));
    stream->stopCapture();
    EXPECT_EQ(output.frames, 5);
    EXPECT_EQ(output.chunks, 1);
    // Once stopped, neither kind of push is delivered, and stopCapture was recorded exactly once.
    EXPECT_FALSE(factory.pushVideo(9.0));
    EXPECT_FALSE(factory.pushAudio(9.0));
    EXPECT_EQ(factory.log()->stopCalls, 1);
}

TEST_F(ScriptedScreenStreamTest, EndsOfVideoAndOfAudioStopOnlyTheirOwnDelivery) {
    auto stream = factory.makeStream({}, {}, output);
    stream->addStreamOutput(StreamOutputType::screen, video);
    stream->addStreamOutput(StreamOutputType::audio, audio);
    stream->startCapture();
    ASSERT_TRUE(factory.stopAudioWithError("gone"));
    // The audio end can be reported only once; after it, audio pushes are refused.
    EXPECT_FALSE(factory.stopAudioWithError("gone")) << "at most once";
    EXPECT_FALSE(factory.pushAudio(1.0));
    audio.drain();
    // Video still delivers after audio has ended with an error; only stopWithError then ends video
    // delivery.
    EXPECT_TRUE(factory.pushVideo(1.0));
    ASSERT_TRUE(factory.stopWithError("display gone"));
    EXPECT_FALSE(factory.pushVideo(2.0));
    // A stopCapture after the error stop still leaves exactly one stop callback.
    stream->stopCapture();
    EXPECT_EQ(output.audioStops, 1);
    EXPECT_EQ(output.stops, 1);
    EXPECT_EQ(output.frames, 1);
}

}  // namespace
}  // namespace quill::test
