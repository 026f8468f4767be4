#include "session/WriteFailureWatch.h"

#include "base/Reporter.h"
#include "base/StopSignal.h"

namespace quill {

WriteFailureWatch::WriteFailureWatch(AssetWriterFactory& writers, StopSignal& stopSignal, Reporter& reporter)
    : writers_(writers), stopSignal_(stopSignal), reporter_(reporter) {}

std::unique_ptr<AssetWriter> WriteFailureWatch::makeWriter(const std::string& path, FileType type) {
    auto writer = writers_.makeWriter(path, type);
    if (!writer) return writer;
    const char* what = type == FileType::mpeg4 ? "video" : "audio";
    writer->onFailure([state = state_, stopSignal = &stopSignal_, reporter = &reporter_,
                       what](const std::string& description) {
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->failure) return;  // the recording is already stopping for the first one
            state->failure = description;
        }
        reporter->warning(std::string("Capture stopped: could not write ") + what + " (" + description + ")");
        stopSignal->fire();
    });
    return writer;
}

std::optional<std::string> WriteFailureWatch::failure() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->failure;
}

}  // namespace quill
