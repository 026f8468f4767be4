/*
 * Fake asset writers whose behaviour follows a script picked by the suffix of the file path, each
 * recording what it saw into a WriterLog that the factory also keeps. All writers and inputs lock
 * the factory's one mutex, so a writer holds a reference to its factory and needs it to outlive
 * the writer. startWriting moves a writer from unknown to writing; appends succeed only in that
 * state, and a scripted append or finish failure runs failWriting, which tells the failure handler
 * before the status shows failed. Tests read copies of the logs by path suffix after the writers
 * are done.
 */
#include "support/ScriptedWriter.h"

#include <cstdio>
#include <thread>

#include "base/HelperError.h"

namespace quill::test {
namespace {

// The size check keeps the offset from underflowing; an empty suffix matches every path.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

class ScriptedWriter;

class ScriptedInput : public AssetWriterInput {
public:
    explicit ScriptedInput(ScriptedWriter& writer) : writer_(writer) {}
    bool isReadyForMoreMediaData() override;
    bool append(const VideoFrame& frame) override;
    bool append(const AudioSample& sample) override;
    void appendStill(double pts) override;
    void markAsFinished() override;

private:
    bool appendAt(double pts);
    ScriptedWriter& writer_;
};

class ScriptedWriter : public AssetWriter {
public:
    ScriptedWriter(ScriptedWriterFactory& factory, WriterScript script, std::shared_ptr<WriterLog> log)
        : factory_(factory), script_(script), log_(std::move(log)) {}

    AssetWriterInput* addVideoInput(const VideoSettings& settings) override {
        std::lock_guard<std::mutex> guard(factory_.lock_);
        // One input per writer: once either kind is added, both add methods return null, so a log
        // holds video or audio settings but not both.
        if (script_.refuseInput || input_) return nullptr;
        log_->video = settings;
        input_ = std::make_unique<ScriptedInput>(*this);
        return input_.get();
    }
    AssetWriterInput* addAudioInput(const AudioSettings& settings) override {
        std::lock_guard<std::mutex> guard(factory_.lock_);
        if (script_.refuseInput || input_) return nullptr;
        log_->audio = settings;
        input_ = std::make_unique<ScriptedInput>(*this);
        return input_.get();
    }
    bool startWriting() override {
        std::lock_guard<std::mutex> guard(factory_.lock_);
        ++log_->startWritingCalls;
        if (script_.failStart) {
            status_ = WriterStatus::failed;
            // No failure handler runs here, and since the status is not writing, later appends
            // fail without calling failWriting.
            error_ = script_.startError;
            return false;
        }
        status_ = WriterStatus::writing;
        return true;
    }
    void startSession(double t) override {
        std::lock_guard<std::mutex> guard(factory_.lock_);
        log_->sessionStart = t;
    }
    void endSession(double t) override {
        std::lock_guard<std::mutex> guard(factory_.lock_);
        log_->sessionEnd = t;
    }
    void finishWriting(std::function<void()> completion) override {
        // failWriting does nothing unless writing; when it fails the writer, the status is no
        // longer writing, so `finished` stays false, but the completion still runs.
        if (script_.failFinish) failWriting(std::string("finish failed"));
        {
            std::lock_guard<std::mutex> guard(factory_.lock_);
            if (status_ == WriterStatus::writing) {
                status_ = WriterStatus::completed;
                log_->finished = true;
            }
        }
        // Like the real writer, the completion comes from another thread.
        std::thread(std::move(completion)).detach();
    }
    void cancelWriting() override {
        std::lock_guard<std::mutex> guard(factory_.lock_);
        // Deletes the file that makeWriter created; the result is ignored and the status becomes
        // cancelled from any state.
        std::remove(log_->path.c_str());  // like the real writer: no file claimed
        status_ = WriterStatus::cancelled;
        log_->cancelled = true;
    }
    void onFailure(std::function<void(const std::string& description)> handler) override {
        std::lock_guard<std::mutex> guard(factory_.lock_);
        failureHandler_ = std::move(handler);
    }
    // Like the real writer, tells the handler before the status shows the failure.
    void failWriting(const std::optional<std::string>& error) {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard<std::mutex> guard(factory_.lock_);
            // Only the first failure while writing counts; after a failure, completion or cancel
            // the call is a no-op.
            if (status_ != WriterStatus::writing) return;
            handler = failureHandler_;
        }
        // Run without the lock, so the handler can query the writer and still sees status writing;
        // it gets "failed" when no error text was scripted.
        if (handler) handler(error.value_or("failed"));
        std::lock_guard<std::mutex> guard(factory_.lock_);
        status_ = WriterStatus::failed;
        error_ = error;
    }
    WriterStatus status() override {
        std::lock_guard<std::mutex> guard(factory_.lock_);
        return status_;
    }
    std::optional<std::string> error() override {
        std::lock_guard<std::mutex> guard(factory_.lock_);
        return error_;
    }

private:
    friend class ScriptedInput;
    ScriptedWriterFactory& factory_;
    WriterScript script_;
    std::shared_ptr<WriterLog> log_;
    std::unique_ptr<ScriptedInput> input_;
    WriterStatus status_ = WriterStatus::unknown;
    std::optional<std::string> error_;
    std::function<void(const std::string&)> failureHandler_;
    int appends_ = 0;
};

bool ScriptedInput::isReadyForMoreMediaData() {
    std::lock_guard<std::mutex> guard(writer_.factory_.lock_);
    return !writer_.script_.notReady;
}

bool ScriptedInput::appendAt(double pts) {
    bool failNow = false;
    {
        std::lock_guard<std::mutex> guard(writer_.factory_.lock_);
        // Every call takes an index, failed ones too; with failAppendAt 2, appends 0 and 1 are
        // logged, 2 fails the writer, and 3 on fail with no further handler call.
        int index = writer_.appends_++;
        if (writer_.status_ == WriterStatus::writing && index != writer_.script_.failAppendAt) {
            writer_.log_->appended.push_back(pts);
            return true;
        }
        // An append while not writing is counted as failed but does not run the failure handler.
        failNow = writer_.status_ == WriterStatus::writing;
        ++writer_.log_->failedAppends;
    }
    // Called outside the lock because failWriting takes the same non-recursive mutex itself.
    if (failNow) writer_.failWriting(writer_.script_.appendError);
    return false;
}

bool ScriptedInput::append(const VideoFrame& frame) { return appendAt(frame.pts); }
bool ScriptedInput::append(const AudioSample& sample) { return appendAt(sample.pts); }

void ScriptedInput::appendStill(double pts) {
    std::lock_guard<std::mutex> guard(writer_.factory_.lock_);
    // Stills are logged whatever the writer's status.
    writer_.log_->stills.push_back(pts);
}

void ScriptedInput::markAsFinished() {
    std::lock_guard<std::mutex> guard(writer_.factory_.lock_);
    writer_.log_->markedFinished = true;
}

void ScriptedWriterFactory::script(const std::string& suffix, WriterScript script) {
    std::lock_guard<std::mutex> guard(lock_);
    // A second script for the same suffix replaces the first.
    scripts_[suffix] = script;
}

std::unique_ptr<AssetWriter> ScriptedWriterFactory::makeWriter(const std::string& path, FileType type) {
    WriterScript chosen;
    auto log = std::make_shared<WriterLog>();
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The map runs in key order and each match overwrites `chosen`, so the greatest matching
        // suffix wins: for "a/b.mov", "b.mov" beats ".mov"; with no match the default script is
        // used.
        for (auto& [suffix, script] : scripts_)
            if (endsWith(path, suffix)) chosen = script;
        if (chosen.failMake) throw PlatformError("cannot create " + path);
        // Like the real writer, the file exists from here on (when its folder does).
        if (std::FILE* file = std::fopen(path.c_str(), "ab")) std::fclose(file);
        log->path = path;
        log->type = type;
        // Logs stay for the factory's lifetime, and the writer writes into the same shared log.
        logs_.push_back(log);
    }
    return std::make_unique<ScriptedWriter>(*this, chosen, log);
}

std::optional<WriterLog> ScriptedWriterFactory::log(const std::string& suffix) const {
    std::lock_guard<std::mutex> guard(lock_);
    // Searched newest first and returned as a copy, so the latest writer for that suffix is
    // reported.
    for (auto it = logs_.rbegin(); it != logs_.rend(); ++it)
        if (endsWith((*it)->path, suffix)) return **it;
    return std::nullopt;
}

// A writer refused by failMake throws before its log is stored, so it is not counted.
int ScriptedWriterFactory::writersMade(const std::string& suffix) const {
    std::lock_guard<std::mutex> guard(lock_);
    int count = 0;
    for (auto& log : logs_)
        if (endsWith(log->path, suffix)) ++count;
    return count;
}

}  // namespace quill::test
