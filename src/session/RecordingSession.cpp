#include "session/RecordingSession.h"

#include "app/HelperError.h"
#include "app/StopSignal.h"

namespace quill {

RecordingSession::RecordingSession(RecordConfig config, Platform& platform)
    : RecordingSession(std::move(config), platform, StopSignal::shared()) {}

RecordingSession::RecordingSession(RecordConfig config, Platform& platform, StopSignal& stopSignal)
    : config_(std::move(config)), platform_(platform), stopSignal_(stopSignal) {}

void RecordingSession::run() { throw PlatformError("recording is not built yet"); }

}  // namespace quill
