#pragma once
#include <functional>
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

    // Called with each file made and what it holds ("video", "audio").
    // Set before the first writer is made.
    void onWriterMade(std::function<void(const std::string& path, const std::string& what)> made);

    // A failure found outside the writers (the file could not be brought
    // to the disk): stops the recording the same way, unless one already did.
    void fail(const std::string& what, const std::string& description);

    // The description of the first failure, if any writer failed.
    std::optional<std::string> failure() const;

private:
    // Shared with the writers' handlers, which may outlive this object.
    struct State {
        std::mutex lock;
        std::optional<std::string> failure;  // guarded by lock; set once
    };
    static void failed(State& state, StopSignal& stopSignal, Reporter& reporter, const std::string& what,
                       const std::string& description);
    AssetWriterFactory& writers_;
    StopSignal& stopSignal_;
    Reporter& reporter_;
    std::function<void(const std::string&, const std::string&)> made_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quill
