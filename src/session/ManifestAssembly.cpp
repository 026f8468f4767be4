/*
 * Builds a recording's manifest from the facts it gathered. Each track that has a first-sample
 * time gets its file name and an offset from the start through `trackOffset`. The screen track is
 * always listed. The duration and the pause marks come from the pause ledger, between the start
 * and the stop.
 */
#include "session/ManifestAssembly.h"

#include "session/CaptureGeometry.h"

namespace quill {

ManifestJSON assembleManifest(const RecordingFacts& facts) {
    ManifestJSON manifest;
    // Each track refers to its file and its offset from the start, with width and height left
    // empty. Only the screen, and a camera whose size is known, fill these in.
    auto track = [&](const char* file, double firstTime) {
        return TrackRefJSON{file, trackOffset(firstTime, facts.startTime), {}, {}};
    };
    if (facts.firstCamTime) {
        TrackRefJSON webcam = track("webcam.mp4", *facts.firstCamTime);
        if (facts.camSize) {
            webcam.width = facts.camSize->first;
            webcam.height = facts.camSize->second;
        }
        manifest.tracks.webcam = webcam;
    }
    if (facts.firstMicTime) manifest.tracks.mic = track("mic.m4a", *facts.firstMicTime);
    if (facts.firstSystemAudioTime) manifest.tracks.systemAudio = track("system.m4a", *facts.firstSystemAudioTime);
    manifest.createdAt = facts.createdAt;
    manifest.source = {facts.sourceKind, facts.sourceName, RectJSON::from(facts.sourceFrame), facts.scale};
    // Without a first video time the screen offset is taken from the start against itself.
    manifest.tracks.screen = track("screen.mp4", facts.firstVideoTime.value_or(facts.startTime));
    manifest.tracks.screen.width = facts.width;
    manifest.tracks.screen.height = facts.height;
    // Only a known bubble centre gives a webcam position, placed relative to the captured frame.
    if (facts.bubbleCenter) manifest.webcamPosition = webcamPosition(*facts.bubbleCenter, facts.sourceFrame);
    manifest.version = 1;
    // The stop host time moved onto the recording's time line, minus the start. For a start at
    // 100, a stop at 160 and 10 s paused in between, this gives 150 − 100 = 50 s.
    manifest.duration = facts.pauses.recordingTime(facts.stopTime) - facts.startTime;
    for (const auto& mark : facts.pauses.marks(facts.startTime, facts.stopTime))
        manifest.pauses.push_back({mark.at, mark.length});
    manifest.sessionStart = facts.startTime;
    manifest.events = "events.json";
    return manifest;
}

}  // namespace quill
