/*
 * Runs the live lines on the private serial queue. `start` empties both readers of each meter and
 * then starts a repeating timer on that queue, which calls `tick` on every firing. `tick` counts
 * firings and uses the count to decide between a level line and the once-a-second status line and
 * disk check. `stop` is the only way the ticks end, and the destructor calls it.
 */
#include "session/LiveStatus.h"

#include <cmath>

#include "base/HostClock.h"
#include "base/Reporter.h"

namespace quill {

LiveStatus::LiveStatus(Sources sources, Options options, Reporter& reporter)
    : sources_(std::move(sources)), options_(options), reporter_(reporter) {}

LiveStatus::~LiveStatus() { stop(); }

void LiveStatus::start() {
    // A non-null timer means the ticks already run, so a second `start` changes nothing.
    if (timer_) return;
    // Peaks from before the start are not this recording's.
    for (const auto& meter : {sources_.systemAudio, sources_.mic})
        if (meter) {
            meter->take(PeakHold::meter);
            meter->take(PeakHold::status);
        }
    timer_ = std::make_unique<RepeatingTimer>(queue_, options_.tick, [this] { tick(); });
    timer_->resume();
}

void LiveStatus::stop() {
    if (!timer_) return;
    timer_->cancel();
    // Cancelling stops new firings, and draining waits for a tick that is already queued or
    // running. Only then is the timer destroyed, so no tick can reach `reporter_` after `stop`
    // returns.
    queue_.drain();
    timer_.reset();
}

nlohmann::json LiveStatus::levels(PeakHold::Reader reader) {
    nlohmann::json figures = nlohmann::json::object();
    if (sources_.systemAudio) figures["systemAudio"] = peakDbfs(sources_.systemAudio->take(reader));
    if (sources_.mic) figures["mic"] = peakDbfs(sources_.mic->take(reader));
    return figures;
}

void LiveStatus::tick() {
    // The timer fires at once first: that is the start of the first tenth.
    if (ticks_++ == 0) return;
    if (options_.levels) reporter_.event("levels", levels(PeakHold::meter));
    // Status comes when ticks_ is 11, 21, 31 and so on. The eleventh firing is ten tenths after
    // the immediate first one.
    if ((ticks_ - 1) % kTicksPerSecond != 0) return;
    if (options_.status) {
        nlohmann::json status{
            {"seconds", sources_.recordedSeconds ? std::round(sources_.recordedSeconds() * 1000) / 1000 : 0.0},
            {"bytes", sources_.bytesWritten ? sources_.bytesWritten() : 0},
            {"droppedFrames", sources_.framesLost ? sources_.framesLost() : 0},
            {"levels", levels(PeakHold::status)}};
        reporter_.event("status", status);
    }
    // The disk check runs each second whether or not status lines are asked for, and only when
    // both figures exist and the free space could be read. `runway_` decides from the time, the
    // bytes and the free space whether to warn.
    if (sources_.bytesWritten && sources_.freeSpace)
        if (auto free = sources_.freeSpace())
            if (runway_.update(hostNow(), sources_.bytesWritten(), *free)) reporter_.warning(kLowDiskWarning);
}

}  // namespace quill
