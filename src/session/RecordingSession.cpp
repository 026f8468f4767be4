#include "session/RecordingSession.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>

#include <unistd.h>

#include "base/HelperError.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/Reporter.h"
#include "base/StopSignal.h"
#include "devices/DeviceRecorder.h"
#include "input/InputMonitor.h"
#include "model/InputEventJSON.h"
#include "model/JsonFile.h"
#include "model/ManifestJSON.h"
#include "screen/LegacyScreenRecorder.h"
#include "screen/ScreenPermission.h"
#include "screen/ScreenRecorder.h"
#include "screen/ShareableContent.h"
#include "session/CaptureGeometry.h"
#include "session/SourceResolution.h"
#include "listing/SourceLister.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// How long the shareable-content query may take before the fallback path is
// used, and how long a configured camera gets to deliver its first frame.
constexpr double kContentTimeout = 4.0;
constexpr double kCameraTimeout = 8.0;

constexpr int kStreamQueueDepth = 6;

// What a desktop that keeps windows and input to itself cannot give.
constexpr const char* kNoBubbleWarning =
    "The camera bubble isn't available on this desktop; the camera is still recorded.";
constexpr const char* kNoExclusionWarning =
    "Windows of other apps can't be left out of the recording on this desktop; the whole screen is recorded.";
constexpr const char* kNoInputWarning = "Mouse and keyboard input isn't recorded on this desktop.";
constexpr int kSystemAudioRate = 48000;
constexpr int kSystemAudioChannels = 2;

fs::path makeOutputDirectory(const std::string& outputDir) {
    if (outputDir.empty()) throw PlatformError("cannot create the output directory: the path is empty");
    std::error_code error;
    fs::path directory = fs::absolute(fs::path(outputDir), error);
    if (error) throw PlatformError("cannot create the output directory " + outputDir + ": " + error.message());
    directory = directory.lexically_normal();
    fs::create_directories(directory, error);
    if (error || !fs::is_directory(directory))
        throw PlatformError("cannot create the output directory " + directory.string() + ": " +
                            (error ? error.message() : std::string("not a directory")));
    return directory;
}

std::string isoNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

RecordingSession::RecordingSession(RecordConfig config, Platform& platform, StopSignal& stopSignal, Reporter& reporter)
    : config_(std::move(config)), platform_(platform), stopSignal_(stopSignal), reporter_(reporter) {}

void RecordingSession::run() {
    // Output directory, before any line is written.
    const fs::path directory = makeOutputDirectory(config_.outputDir);

    reporter_.step("permission");
    requireScreenPermission(platform_.displays);

    reporter_.step("content");
    auto [content, contentError] =
        shareableContent(platform_.content, kContentTimeout, ContentRequest{config_.restoreToken});
    if (contentError) std::rethrow_exception(contentError);
    const bool streamPath = content.has_value();
    if (!streamPath) capLog("screen content query gave no answer within 4s; using the fallback capture path");

    const std::vector<int32_t> excludedPids{static_cast<int32_t>(::getpid()), config_.excludePid.value_or(-1)};
    const std::vector<uint32_t> displays = activeDisplays(platform_.displays);

    SourceResolution source = resolveSource(config_.source, content, excludedPids, displays, platform_.displays);
    for (const auto& warning : source.warnings) reporter_.warning(warning);
    if (config_.excludePid && !platform_.limits.excludesWindows)
        reporter_.warning(kNoExclusionWarning);

    const double scale = scaleFor(platform_.displays, source.captureDisplay);
    const int fps = frameRate(config_.fps);
    const PixelSize size = pixelSize(source.sourceFrame.width, source.sourceFrame.height, scale, config_.maxWidth);
    const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);

    const fs::path screenPath = directory / "screen.mp4";
    const fs::path systemPath = directory / "system.m4a";
    const fs::path micPath = directory / "mic.m4a";
    const fs::path webcamPath = directory / "webcam.mp4";
    reporter_.step("writers");

    std::unique_ptr<ScreenCapturing> screen;
    if (streamPath) {
        StreamConfiguration configuration;
        configuration.width = width;
        configuration.height = height;
        configuration.sourceRect = source.crop;
        configuration.minimumFrameIntervalTimescale = fps;
        configuration.queueDepth = kStreamQueueDepth;
        configuration.capturesAudio = config_.systemAudio;
        configuration.sampleRate = kSystemAudioRate;
        configuration.channelCount = kSystemAudioChannels;
        std::optional<std::string> audioPath;
        if (config_.systemAudio) audioPath = systemPath.string();
        screen = std::make_unique<ScreenRecorder>(platform_.streams, platform_.writers, stopSignal_, reporter_,
                                                  *source.filter,
                                                  configuration, fps, screenPath.string(), audioPath);
    } else {
        screen = std::make_unique<LegacyScreenRecorder>(platform_.screenCapture, platform_.writers,
                                                        stopSignal_, reporter_, source.captureDisplay,
                                                        source.crop, fps, width, height, screenPath.string());
        if (config_.systemAudio)
            reporter_.warning("System audio isn't available on this computer right now, so this recording has no "
                              "computer sound.");
    }

    std::shared_ptr<DeviceRecorder> devices;
    double startTime;
    if (config_.micId || config_.cameraId) {
        reporter_.step("devices");
        devices = DeviceRecorder::make(platform_.devices, platform_.writers, platform_.windows, reporter_, config_.micId,
                                       config_.cameraId, micPath.string(), webcamPath.string());
        if (devices->isEmpty()) {
            devices.reset();
            startTime = hostNow();
        } else {
            devices->warmUp();
            if (devices->hasCamera() && !platform_.limits.showsBubble)
                reporter_.warning(kNoBubbleWarning);
            devices->showBubble(source.captureDisplay);
            if (devices->hasCamera()) {
                reporter_.step("camera");
                if (devices->waitForCamera(kCameraTimeout)) capLog("camera ready");
                else capLog("camera not ready after 8s; starting without waiting");
            }
            startTime = hostNow();
            devices->begin(startTime);
        }
    } else {
        startTime = hostNow();
    }

    reporter_.step("monitor");
    std::unique_ptr<InputMonitor> monitor;
    if (platform_.limits.recordsInput) {
        monitor = std::make_unique<InputMonitor>(startTime, platform_.input);
        monitor->start();
    } else {
        reporter_.warning(kNoInputWarning);
    }

    reporter_.step("capture");
    capLog("starting screen capture " + std::to_string(width) + "x" + std::to_string(height) + " @" +
           std::to_string(fps) + "fps");
    screen->start();

    capLog("screen capture running");
    stopSignal_.listenOnStdin();
    nlohmann::json started{{"width", width}, {"height", height}};
    if (content && content->restoreToken) started["restoreToken"] = *content->restoreToken;
    reporter_.event("started", started);
    stopSignal_.wait();

    // Stopping: input first, then the devices, then the screen, cut at the stop time.
    capLog("record: stopping");
    const double stopTime = hostNow();
    std::vector<InputEventJSON> events;
    if (monitor) events = monitor->stop();
    std::optional<Point> bubbleCenter;
    if (devices) {
        bubbleCenter = devices->bubbleCenter();
        devices->stop();
    }
    screen->stop(stopTime);

    ManifestJSON manifest;
    if (devices && devices->hasCamera() && devices->firstCamTime() && fileExists(webcamPath)) {
        TrackRefJSON webcam{"webcam.mp4", trackOffset(*devices->firstCamTime(), startTime), {}, {}};
        if (auto camSize = devices->camSize()) {
            webcam.width = camSize->first;
            webcam.height = camSize->second;
        }
        manifest.tracks.webcam = webcam;
    }
    if (devices && devices->hasMic() && devices->firstMicTime() && fileExists(micPath))
        manifest.tracks.mic = TrackRefJSON{"mic.m4a", trackOffset(*devices->firstMicTime(), startTime), {}, {}};
    if (config_.systemAudio && screen->firstAudioTime() && fileExists(systemPath))
        manifest.tracks.systemAudio =
            TrackRefJSON{"system.m4a", trackOffset(*screen->firstAudioTime(), startTime), {}, {}};
    manifest.createdAt = isoNow();
    manifest.source = {config_.source.kind, source.sourceName, RectJSON::from(source.sourceFrame), scale};
    manifest.tracks.screen =
        TrackRefJSON{"screen.mp4", trackOffset(screen->firstVideoTime().value_or(startTime), startTime), width, height};
    if (bubbleCenter) manifest.webcamPosition = webcamPosition(*bubbleCenter, source.sourceFrame);
    manifest.version = 1;
    manifest.duration = stopTime - startTime;
    manifest.events = "events.json";

    nlohmann::json eventList = nlohmann::json::array();
    for (const auto& event : events) eventList.push_back(event);
    writeFile((directory / "events.json").string(), serializeForFile(eventList));
    const fs::path manifestPath = directory / "manifest.json";
    writeFile(manifestPath.string(), serializeForFile(manifest));
    capLog("record: saved");
    // Every file was finished with what it got until then, but the recording
    // did not run as asked: the host hears why.
    if (auto lost = platform_.displays.connectionLost())
        throw PlatformError("Recording ended early: " + *lost + "; the files hold what was recorded until then");
    reporter_.event("stopped", {{"manifest", manifestPath.string()}});
}

}  // namespace quill
