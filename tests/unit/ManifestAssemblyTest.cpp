// The manifest a finished recording's facts make, without a recording.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session/ManifestAssembly.h"

namespace quill {
namespace {

using nlohmann::json;

// Facts for a display recording with no audio or camera: start 100, stop 112.5, first video frame
// at 100.25.
RecordingFacts screenOnly() {
    RecordingFacts facts;
    facts.createdAt = "2026-12-17T03:00:00Z";
    facts.sourceKind = "display";
    facts.sourceName = "Display 1";
    facts.sourceFrame = Rect{0, 0, 1920, 1080};
    facts.scale = 2;
    facts.width = 3840;
    facts.height = 2160;
    facts.startTime = 100;
    facts.stopTime = 112.5;
    facts.firstVideoTime = 100.25;
    return facts;
}

TEST(ManifestAssemblyTest, ScreenOnlyRecording) {
    json manifest = assembleManifest(screenOnly());
    EXPECT_EQ(manifest["version"], 1);
    EXPECT_EQ(manifest["createdAt"], "2026-12-17T03:00:00Z");
    // The duration is stop minus start: 112.5 - 100 = 12.5.
    EXPECT_EQ(manifest["duration"], 12.5);
    EXPECT_EQ(manifest["events"], "events.json");
    // Frame and scale come out as floating-point numbers, while track sizes stay integers.
    EXPECT_EQ(manifest["source"], (json{{"kind", "display"},
                                        {"name", "Display 1"},
                                        {"frame", {{"x", 0.0}, {"y", 0.0}, {"width", 1920.0}, {"height", 1080.0}}},
                                        {"scale", 2.0}}));
    EXPECT_EQ(manifest["tracks"],
              (json{{"screen", {{"file", "screen.mp4"}, {"offset", 0.25}, {"width", 3840}, {"height", 2160}}}}));
    // Without camera facts, the manifest has no webcamPosition key.
    EXPECT_FALSE(manifest.contains("webcamPosition"));
}

TEST(ManifestAssemblyTest, ScreenWithoutAFrameStartsAtTheStart) {
    RecordingFacts facts = screenOnly();
    facts.firstVideoTime.reset();
    // With no first video time, the screen offset falls back to 0.
    EXPECT_EQ(json(assembleManifest(facts))["tracks"]["screen"]["offset"], 0.0);
}

TEST(ManifestAssemblyTest, EveryTrackOnTheRecordingsTimeLine) {
    RecordingFacts facts = screenOnly();
    facts.firstSystemAudioTime = 100.5;
    facts.firstMicTime = 99.0;  // before the start: offset 0
    facts.firstCamTime = 101.0;
    facts.camSize = std::pair{1280, 720};
    facts.bubbleCenter = Point{1536, 270};
    json manifest = assembleManifest(facts);
    // 100.5 - 100 = 0.5 for system audio; the camera gets 101 - 100 = 1.0.
    EXPECT_EQ(manifest["tracks"]["systemAudio"], (json{{"file", "system.m4a"}, {"offset", 0.5}}));
    EXPECT_EQ(manifest["tracks"]["mic"], (json{{"file", "mic.m4a"}, {"offset", 0.0}}));
    EXPECT_EQ(manifest["tracks"]["webcam"],
              (json{{"file", "webcam.mp4"}, {"offset", 1.0}, {"width", 1280}, {"height", 720}}));
    ASSERT_TRUE(manifest.contains("webcamPosition"));
    // 1536 / 1920 = 0.8 and 270 / 1080 = 0.25.
    EXPECT_DOUBLE_EQ(manifest["webcamPosition"]["x"].get<double>(), 0.8);  // fractions of the source frame
    EXPECT_DOUBLE_EQ(manifest["webcamPosition"]["y"].get<double>(), 0.25);
}

TEST(ManifestAssemblyTest, CameraWithoutASizeHasNoSizeFields) {
    RecordingFacts facts = screenOnly();
    facts.firstCamTime = 100;
    // The first camera time equals the start, giving offset 0, and without camSize no width or
    // height is written.
    EXPECT_EQ(json(assembleManifest(facts))["tracks"]["webcam"], (json{{"file", "webcam.mp4"}, {"offset", 0.0}}));
}

}  // namespace
}  // namespace quill
