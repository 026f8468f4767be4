#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/AssetWriter.h"

namespace quill {

class Reporter;
class StopSignal;

// The writers of one recording, made through another factory and watched:
// the first write that fails on any track (a full disk, a file-size limit)
// stops the recording at once, as a screen recorder that cannot go on does,
// with a "Capture stopped: " warning that gives the cause. The session reads
// the failure once everything has stopped and ends with it.
class WriteFailureWatch final : public AssetWriterFactory {
public:
    WriteFailureWatch(AssetWriterFactory& writers, StopSignal& stopSignal, Reporter& reporter);

    std::unique_ptr<AssetWriter> makeWriter(const std::string& path, FileType type) override;

    // The description of the first failure, if any writer failed.
    std::optional<std::string> failure() const;

private:
    // Shared with the writers' handlers, which may outlive this object.
    struct State {
        std::mutex lock;
        std::optional<std::string> failure;  // guarded by lock; set once
    };
    AssetWriterFactory& writers_;
    StopSignal& stopSignal_;
    Reporter& reporter_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quill
