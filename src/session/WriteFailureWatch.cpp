/*
 * Wraps a writer factory so that every writer it makes reports failures to one shared state. The
 * first failure, from a writer or through fail, is stored, warned about and fires the stop signal;
 * later failures are ignored. onWriterMade lets the owner hear of each writer that is made.
 */
#include "session/WriteFailureWatch.h"

#include "base/Reporter.h"
#include "base/StopSignal.h"

namespace quill {

WriteFailureWatch::WriteFailureWatch(AssetWriterFactory& writers, StopSignal& stopSignal, Reporter& reporter)
    : writers_(writers), stopSignal_(stopSignal), reporter_(reporter) {}

std::unique_ptr<AssetWriter> WriteFailureWatch::makeWriter(const std::string& path, FileType type) {
    auto writer = writers_.makeWriter(path, type);
    // A missing writer is returned as it is, without a failure hook or a made_ call.
    if (!writer) return writer;
    // An mpeg4 file is named "video"; every other type is named "audio".
    const std::string what = type == FileType::mpeg4 ? "video" : "audio";
    writer->onFailure([state = state_, stopSignal = &stopSignal_, reporter = &reporter_,
                       what](const std::string& description) {
        failed(*state, *stopSignal, *reporter, what, description);
    });
    if (made_) made_(path, what);
    return writer;
}

void WriteFailureWatch::onWriterMade(std::function<void(const std::string& path, const std::string& what)> made) {
    made_ = std::move(made);
}

void WriteFailureWatch::fail(const std::string& what, const std::string& description) {
    failed(*state_, stopSignal_, reporter_, what, description);
}

void WriteFailureWatch::failed(State& state, StopSignal& stopSignal, Reporter& reporter, const std::string& what,
                               const std::string& description) {
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.failure) return;  // the recording is already stopping for the first one
        state.failure = description;
    }
    // The warning and the stop happen outside the lock, and only for the first failure.
    reporter.warning("Capture stopped: could not write " + what + " (" + description + ")");
    stopSignal.fire();
}

std::optional<std::string> WriteFailureWatch::failure() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->failure;
}

}  // namespace quill
