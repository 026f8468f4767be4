// Helpers for the end-to-end tests of the composite screen stream: a desktop
// without sound, test window flags, the monitors, and a running stream that
// collects its frames.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SerialQueue.h"
#include "pulse/PulseSystemAudio.h"
#include "x11/CompositeStreamFactory.h"
#include "x11/X11Connection.h"
#include "x11/X11Monitors.h"
#include "ScreenCaptureTestSupport.h"
#include "support/TestDesktop.h"

namespace quill::test {

inline std::vector<std::string> windowArgs(unsigned colour, int x, int y, int width, int height) {
    char rgb[8];
    std::snprintf(rgb, sizeof rgb, "%06x", colour);
    return {"--color", rgb, "--pos", std::to_string(x) + "," + std::to_string(y), "--size",
            std::to_string(width) + "x" + std::to_string(height)};
}

inline std::vector<MonitorArea> monitorsOf(const std::string& display) {
    X11Connection connection(display.c_str());
    return activeMonitors(connection.display());
}

// The computer's sound as the application gets it.
inline SystemAudioSource& systemSound() {
    static const std::unique_ptr<SystemAudioSource> source = makePulseSystemAudioSource();
    return *source;
}

// A started stream with a screen output (and an audio one when asked).
struct RunningStream {
    CollectingOutput output;
    SerialQueue video{"quill.screen.video"};
    SerialQueue audio{"quill.screen.audio"};
    std::unique_ptr<ScreenStream> stream;

    RunningStream(const ContentFilter& filter, const StreamConfiguration& configuration) {
        stream = makeCompositeStreamFactory(&systemSound())->makeStream(filter, configuration, output);
        stream->addStreamOutput(StreamOutputType::screen, video);
        if (configuration.capturesAudio) stream->addStreamOutput(StreamOutputType::audio, audio);
        stream->startCapture();
    }
    ~RunningStream() { stream->stopCapture(); }

    // The first complete frame (waits for it).
    VideoFrame firstFrame() {
        EXPECT_TRUE(output.waitUntil([](const CollectingOutput& o) { return o.firstComplete().has_value(); }));
        auto frames = output.frames();
        for (const VideoFrame& frame : frames)
            if (frame.status == FrameStatus::complete) return frame;
        return {};
    }
};

inline StreamConfiguration sized(int width, int height, int fps = 30) {
    StreamConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    configuration.minimumFrameIntervalTimescale = fps;
    return configuration;
}

}  // namespace quill::test
