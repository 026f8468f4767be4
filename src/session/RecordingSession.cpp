#include "session/RecordingSession.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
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
#include "input/InputAccessWarning.h"
#include "input/InputMonitor.h"
#include "model/InputEventJSON.h"
#include "model/JsonFile.h"
#include "model/ManifestJSON.h"
#include "screen/LegacyScreenRecorder.h"
#include "screen/ScreenPermission.h"
#include "screen/ScreenRecorder.h"
#include "screen/ShareableContent.h"
#include "session/CaptureGeometry.h"
#include "session/FinishingRoom.h"
#include "session/FreeMemory.h"
#include "session/LiveStatus.h"
#include "session/ManifestAssembly.h"
#include "session/OutputDirectory.h"
#include "session/PausedEvents.h"
#include "session/RecordingClockWriters.h"
#include "session/SourceResolution.h"
#include "session/SyncedFiles.h"
#include "session/WriteFailureWatch.h"
#include "screen/VideoBitRate.h"
#include "listing/SourceLister.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

constexpr int kStreamQueueDepth = 6;
constexpr double kFreeMemoryEverySeconds = 60;

// What a desktop that keeps other clients' windows to itself cannot give.
constexpr const char* kNoBubbleWarning =
    "The camera bubble isn't available on this desktop; the camera is still recorded.";
constexpr const char* kNoExclusionWarning =
    "Windows of other apps can't be left out of the recording on this desktop; the whole screen is recorded.";
constexpr int kSystemAudioRate = 48000;
constexpr int kSystemAudioChannels = 2;

// The most the tracks other than the screen may write (a camera's and the
// sound's bit rates), for what the start says of a disk already nearly full.
constexpr int64_t kOtherTracksBitRate = 5000000;
// The reserve for finishing is kept this far ahead of the recording, and
// grown this often.
constexpr double kReserveAheadSeconds = 15;
constexpr double kReserveEverySeconds = 10;
// The recording's media files, whose bytes the status counts.
constexpr const char* kMediaFiles[] = {"screen.mp4", "system.m4a", "mic.m4a", "webcam.mp4"};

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

// "12 ms": how long a stage of stopping took, for the log.
std::string millisSince(double start) {
    return std::to_string(std::lround((hostNow() - start) * 1000)) + " ms";
}

// "4s", "0.05s".
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%gs", value);
    return text;
}

}  // namespace

RecordingSession::RecordingSession(RecordConfig config, Platform& platform, StopSignal& stopSignal, Reporter& reporter,
                                   SessionTimeouts timeouts)
    : config_(std::move(config)),
      platform_(platform),
      stopSignal_(stopSignal),
      reporter_(reporter),
      timeouts_(timeouts) {}

RecordingSession::~RecordingSession() = default;

void RecordingSession::run() {
    // Output directory, before any line is written.
    OutputDirectory output(config_.outputDir);
    RecordingClockWriters clocked(platform_.writers, pauses_);
    WriteFailureWatch writers(clocked, stopSignal_, reporter_);
    // Every file is brought to the disk about once a second while it is
    // written, so that a power loss costs no more than an abrupt end does.
    SyncedFiles synced(platform_.files, output.path(), timeouts_.sync,
                       [&writers](const std::string& what, const std::string& description) {
                           writers.fail(what, description);
                       });
    writers.onWriterMade([&synced](const std::string& path, const std::string& what) { synced.add(path, what); });
    Plan plan;
    Recorders recorders;
    try {
        plan = resolve(output.path());
        recorders = buildRecorders(plan, output, writers);
        start(plan, recorders, output);
    } catch (...) {
        // A run that never reached "started" leaves nothing of its own behind.
        output.discard();
        throw;
    }
    runUntilStopped(recorders, output);
    Stopped stopped;
    try {
        stopped = stop(recorders, output);
    } catch (const HelperError&) {
        // A file that could not be written stopped the recording, perhaps
        // before the first frame: that is what the host hears, not what
        // stopping then found missing.
        if (auto failure = writers.failure()) throw HelperError::writer(*failure);
        throw;
    }
    // The last second or so of every finished file goes to the disk; a
    // failure there is reported as any other write failure.
    synced.stopRounds();
    double stage = hostNow();
    try {
        synced.syncNow();
    } catch (const PlatformError&) {
        // The handler has passed it on.
    }
    capLog("record: files synced (" + millisSince(stage) + ")");
    // A track whose file could not be written ends the recording with its cause.
    if (auto failure = writers.failure()) throw HelperError::writer(*failure);
    saveManifest(plan, recorders, stopped, synced);
}

RecordingSession::Plan RecordingSession::resolve(const fs::path& directory) {
    Plan plan;
    plan.directory = directory;

    reporter_.step("permission");
    requireScreenPermission(platform_.displays);

    reporter_.step("content");
    // Where the desktop asks the person (GNOME's and KDE's dialog), the answer
    // waits for their choice: the host hears so, and "stop" ends the choice as
    // a refusal. A window without an id is one for the person to choose.
    ContentRequest request;
    request.restoreToken = config_.restoreToken;
    request.chooseWindow = config_.source.kind == "window" && !config_.source.windowId;
    request.framesPerSecond = frameRate(config_.fps);
    ShareableContentResult answer =
        shareableContent(platform_.content, timeouts_.content, request, &stopSignal_, [this](ContentWait why) {
            if (why == ContentWait::choice) reporter_.step("choice");
            else capLog("screen content: the desktop's screen-cast portal is starting again; waiting for it");
        });
    switch (answer.outcome) {
        case ContentOutcome::content: plan.content = std::move(answer.content); break;
        case ContentOutcome::failed: std::rethrow_exception(answer.error);
        case ContentOutcome::noContent:
            capLog("screen content: " + answer.reason.value_or("the display server cannot stream windows (no Composite)") +
                   "; using the fallback capture path");
            break;
        case ContentOutcome::noAnswer:
            capLog("screen content query gave no answer within " + seconds(timeouts_.content) +
                   "; using the fallback capture path");
            break;
    }

    const std::vector<int32_t> excludedPids{static_cast<int32_t>(::getpid()), config_.excludePid.value_or(-1)};
    const std::vector<uint32_t> displays = activeDisplays(platform_.displays);

    plan.source = resolveSource(config_.source, plan.content, excludedPids, displays, platform_.displays);
    for (const auto& warning : plan.source.warnings) reporter_.warning(warning);
    if (config_.excludePid && !platform_.limits.excludesWindows)
        reporter_.warning(kNoExclusionWarning);

    plan.scale = scaleFor(platform_.displays, plan.source.captureDisplay);
    plan.fps = frameRate(config_.fps);
    const PixelSize size =
        pixelSize(plan.source.sourceFrame.width, plan.source.sourceFrame.height, plan.scale, config_.maxWidth);
    plan.width = static_cast<int>(size.width);
    plan.height = static_cast<int>(size.height);
    return plan;
}

RecordingSession::Recorders RecordingSession::buildRecorders(const Plan& plan, OutputDirectory& output,
                                                             AssetWriterFactory& writers) {
    Recorders recorders;
    reporter_.step("writers");
    // Room for finishing the files, and what the free space allows.
    recorders.tracks = 1 + int(config_.systemAudio) + int(bool(config_.micId)) + int(bool(config_.cameraId));
    const int64_t reserve = finishingReserve(recorders.tracks, kReserveAheadSeconds);
    if (auto free = output.freeSpace()) {
        const int64_t most = (videoBitRate(plan.width, plan.height, plan.fps) + kOtherTracksBitRate) / 8;
        FreeSpaceVerdict verdict = judgeFreeSpace(*free, reserve, most);
        if (verdict.error) throw PlatformError(*verdict.error);
        if (verdict.warning) reporter_.warning(*verdict.warning);
    }
    output.keepRoom(reserve);

    if (plan.content) {
        StreamConfiguration configuration;
        configuration.width = plan.width;
        configuration.height = plan.height;
        configuration.sourceRect = plan.source.crop;
        configuration.minimumFrameIntervalTimescale = plan.fps;
        configuration.queueDepth = kStreamQueueDepth;
        configuration.capturesAudio = config_.systemAudio;
        configuration.sampleRate = kSystemAudioRate;
        configuration.channelCount = kSystemAudioChannels;
        std::optional<std::string> audioPath;
        if (config_.systemAudio) audioPath = plan.file("system.m4a").string();
        recorders.screen = std::make_unique<ScreenRecorder>(platform_.streams, writers, stopSignal_,
                                                            reporter_, pauses_, *plan.source.filter, configuration, plan.fps,
                                                            plan.file("screen.mp4").string(), audioPath);
        if (config_.systemAudio) {
            recorders.systemAudioMeter = std::make_shared<PeakHold>();
            recorders.screen->meterSystemAudio(recorders.systemAudioMeter);
        }
    } else {
        recorders.screen = std::make_unique<LegacyScreenRecorder>(
            platform_.screenCapture, writers, stopSignal_, reporter_, pauses_, plan.source.captureDisplay,
            plan.source.crop, plan.fps, plan.width, plan.height, plan.file("screen.mp4").string());
        if (config_.systemAudio)
            reporter_.warning("System audio isn't available on this computer right now, so this recording has no "
                              "computer sound.");
    }

    if (config_.micId || config_.cameraId) {
        reporter_.step("devices");
        recorders.devices =
            DeviceRecorder::make(platform_.devices, writers, platform_.windows, reporter_, pauses_, config_.micId,
                                 config_.cameraId, plan.file("mic.m4a").string(), plan.file("webcam.mp4").string());
        if (recorders.devices->isEmpty()) {
            recorders.devices.reset();
        } else {
            if (recorders.devices->hasMic()) {
                recorders.micMeter = std::make_shared<PeakHold>();
                recorders.devices->meterMic(recorders.micMeter);
            }
            recorders.devices->warmUp();
            if (recorders.devices->hasCamera() && !platform_.limits.showsBubble)
                reporter_.warning(kNoBubbleWarning);
            recorders.devices->showBubble(plan.source.captureDisplay);
        }
    }

    return recorders;
}

void RecordingSession::start(const Plan& plan, Recorders& recorders, OutputDirectory& output) {
    auto& devices = recorders.devices;
    if (devices && devices->hasCamera()) {
        reporter_.step("camera");
        if (devices->waitForCamera(timeouts_.camera)) capLog("camera ready");
        else capLog("camera not ready after " + seconds(timeouts_.camera) + "; starting without waiting");
    }
    recorders.startTime = hostNow();
    startTime_ = recorders.startTime;
    if (devices) devices->begin(recorders.startTime);

    reporter_.step("monitor");
    InputAccess access = platform_.input.access();
    if (access.pointer || access.events) {
        recorders.monitor = std::make_unique<InputMonitor>(recorders.startTime, platform_.input);
        recorders.monitor->start();
    }
    if (auto warning = inputAccessWarning(access)) reporter_.warning(*warning);

    reporter_.step("capture");
    capLog("starting screen capture " + std::to_string(plan.width) + "x" + std::to_string(plan.height) + " @" +
           std::to_string(plan.fps) + "fps");
    try {
        recorders.screen->start();
    } catch (...) {
        // The input monitor and the devices run already: stop them and finish
        // the device files before the error goes up to the host.
        capLog("record: the screen capture did not start; stopping the rest");
        if (recorders.monitor) recorders.monitor->stop();
        if (recorders.devices) recorders.devices->stop();
        throw;
    }

    capLog("screen capture running");
    LiveStatus::Sources sources;
    sources.systemAudio = recorders.systemAudioMeter;
    sources.mic = recorders.micMeter;
    ScreenCapturing* screen = recorders.screen.get();
    sources.framesLost = [screen] { return screen->framesLost(); };
    sources.recordedSeconds = [this] { return recordedSeconds(); };
    sources.bytesWritten = [directory = plan.directory] {
        int64_t bytes = 0;
        for (const char* name : kMediaFiles) {
            std::error_code missing;
            const auto size = fs::file_size(directory / name, missing);
            if (!missing) bytes += int64_t(size);
        }
        return bytes;
    };
    sources.freeSpace = [&output] { return output.freeSpace(); };
    recorders.live = std::make_unique<LiveStatus>(
        std::move(sources), LiveStatus::Options{.levels = config_.levels, .status = config_.status}, reporter_);
    nlohmann::json started{{"width", plan.width}, {"height", plan.height}};
    if (plan.content && plan.content->restoreToken) started["restoreToken"] = *plan.content->restoreToken;
    reporter_.event("started", started);
    recorders.live->start();
}

double RecordingSession::recordedSeconds() const {
    const double start = startTime_.load();
    if (start < 0) return 0;
    return std::max(0.0, pauses_.recordingNow() - start);
}

void RecordingSession::runUntilStopped(Recorders& recorders, OutputDirectory& output) {
    // While the recording runs, this thread gives the heap's free memory
    // back once a minute, so that a long recording stays at the size it
    // reached in its first minute, and grows the reserve for finishing with
    // the recording (its indexes and events do), a little ahead of it.
    double nextRelease = hostNow() + kFreeMemoryEverySeconds;
    double nextReserve = hostNow() + kReserveEverySeconds;
    for (;;) {
        const double next = std::min(nextRelease, nextReserve);
        std::optional<std::string> word = stopSignal_.waitForWord(std::max(0.0, next - hostNow()));
        if (stopSignal_.fired()) return;
        if (word) {
            control(*word, recorders);
            continue;
        }
        if (hostNow() >= nextReserve) {
            output.keepRoom(finishingReserve(recorders.tracks, recordedSeconds() + kReserveAheadSeconds));
            nextReserve = hostNow() + kReserveEverySeconds;
        }
        if (hostNow() >= nextRelease) {
            releaseFreeMemory();
            nextRelease = hostNow() + kFreeMemoryEverySeconds;
        }
    }
}

void RecordingSession::control(const std::string& word, Recorders& recorders) {
    // Every recorder asks the pause clock where each sample goes, so from
    // this host time on none takes anything until the resume.
    const double at = hostNow();
    const double place = pauses_.recordingTime(at) - recorders.startTime;
    if (word == StopSignal::kPause) {
        if (!pauses_.pause(at)) {
            capLog("record: \"pause\" while paused changes nothing");
            return;
        }
        capLog("record: paused " + seconds(place) + " into the recording");
        reporter_.event("paused");
    } else if (word == StopSignal::kResume) {
        if (!pauses_.resume(at)) {
            capLog("record: \"resume\" while not paused changes nothing");
            return;
        }
        // The screen may send nothing new: the picture it sent meanwhile is
        // shown from the cut on.
        recorders.screen->resumed(at);
        capLog("record: resumed " + seconds(place) + " into the recording");
        reporter_.event("resumed");
    }
}

RecordingSession::Stopped RecordingSession::stop(Recorders& recorders, OutputDirectory& output) {
    // Input first, then the devices, then the screen, cut at the stop time.
    capLog("record: stopping");
    // No status or level line after the stop began.
    if (recorders.live) recorders.live->stop();
    Stopped stopped;
    stopped.stopTime = hostNow();
    recorders.screen->cutAt(stopped.stopTime);
    output.releaseRoom();  // the files can be finished even on a full disk
    double stage = hostNow();
    if (recorders.monitor) {
        stopped.events = recorders.monitor->stop();
        capLog("record: input stopped (" + millisSince(stage) + ")");
        stage = hostNow();
    }
    if (recorders.devices) {
        stopped.bubbleCenter = recorders.devices->bubbleCenter();
        recorders.devices->stop(stopped.stopTime);
        capLog("record: devices stopped (" + millisSince(stage) + ")");
        stage = hostNow();
    }
    recorders.screen->stop(stopped.stopTime);
    capLog("record: screen stopped (" + millisSince(stage) + ")");
    return stopped;
}

void RecordingSession::saveManifest(const Plan& plan, const Recorders& recorders, const Stopped& stopped,
                                    SyncedFiles& synced) {
    RecordingFacts facts;
    facts.createdAt = isoNow();
    facts.sourceKind = config_.source.kind;
    facts.sourceName = plan.source.sourceName;
    facts.sourceFrame = plan.source.sourceFrame;
    facts.scale = plan.scale;
    facts.width = plan.width;
    facts.height = plan.height;
    facts.startTime = recorders.startTime;
    facts.stopTime = stopped.stopTime;
    facts.firstVideoTime = recorders.screen->firstVideoTime();
    if (config_.systemAudio && fileExists(plan.file("system.m4a")))
        facts.firstSystemAudioTime = recorders.screen->firstAudioTime();
    if (const auto& devices = recorders.devices) {
        if (devices->hasCamera() && fileExists(plan.file("webcam.mp4"))) {
            facts.firstCamTime = devices->firstCamTime();
            facts.camSize = devices->camSize();
        }
        if (devices->hasMic() && fileExists(plan.file("mic.m4a"))) facts.firstMicTime = devices->firstMicTime();
    }
    facts.bubbleCenter = stopped.bubbleCenter;
    facts.pauses = pauses_.ledger();

    nlohmann::json eventList = nlohmann::json::array();
    for (const auto& event : eventsWithoutPauses(stopped.events, recorders.startTime, facts.pauses))
        eventList.push_back(event);
    writeFile(plan.file("events.json").string(), serializeForFile(eventList));
    const fs::path manifestPath = plan.file("manifest.json");
    writeFile(manifestPath.string(), serializeForFile(assembleManifest(facts)));
    synced.add(plan.file("events.json").string(), "the input events");
    synced.add(manifestPath.string(), "the manifest");
    try {
        synced.syncNow();
    } catch (const PlatformError& error) {
        throw HelperError::writer(error.what());
    }
    capLog("record: saved (" + millisSince(stopped.stopTime) + " after the stop began)");
    // Every file was finished with what it got until then, but the recording
    // did not run as asked: the host hears why.
    if (auto lost = platform_.displays.connectionLost())
        throw PlatformError("Recording ended early: " + *lost + "; the files hold what was recorded until then");
    reporter_.event("stopped", {{"manifest", manifestPath.string()}});
}

}  // namespace quill
