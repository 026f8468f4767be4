/*
 * Simulates file syncing and space reservation for tests. open hands out targets that route each
 * call back to this object by path. This object records syncs, room requests and releases per path
 * under one mutex. Failures are scripted by path suffix, either from a given call number on or
 * above a byte limit. Existence is either everything or only the paths the test has made appear.
 * Tests read the records back or wait for a count of syncs.
 */
#include "support/ScriptedFileSync.h"

#include <chrono>

#include "base/HelperError.h"

namespace quill::test {
namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    // Compares the tail of the text; a suffix longer than the text never matches.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

class ScriptedSyncTarget final : public SyncTarget {
public:
    // The target holds a reference to its owner, so this ScriptedFileSync must outlive every
    // target it opened.
    ScriptedSyncTarget(ScriptedFileSync& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
    void sync() override { owner_.sync(path_); }
    int64_t size() override { return owner_.size(path_); }
    bool keepRoom(int64_t bytes) override {
        owner_.keepRoom(path_, bytes);
        // Always returns true; a refused reservation surfaces as the PlatformError thrown by the
        // owner.
        return true;
    }
    void releaseRoom() override { owner_.releaseRoom(path_); }

private:
    ScriptedFileSync& owner_;
    std::string path_;
};

std::unique_ptr<SyncTarget> ScriptedFileSync::open(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    // Open failures are checked before existence, so a scripted failure throws even for a path
    // that does not exist.
    for (const auto& [suffix, cause] : openFailures_)
        if (endsWith(path, suffix)) throw PlatformError(cause);
    // A missing file gives nullptr rather than an error.
    if (!everythingExists_ && !existing_.count(path)) return nullptr;
    return std::make_unique<ScriptedSyncTarget>(*this, path);
}

void ScriptedFileSync::sync(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    // The attempt number counts failed syncs too: with fromSync 2, the first two syncs of a path
    // succeed and every later one throws.
    int attempt = attempts_[path]++;
    for (const auto& [suffix, failure] : syncFailures_)
        if (endsWith(path, suffix) && attempt >= failure.fromSync) throw PlatformError(failure.cause);
    // Only successful syncs are recorded and wake waitForSyncs.
    synced_.push_back(path);
    changed_.notify_all();
}

int64_t ScriptedFileSync::size(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    // A path whose size was never set reads as 0, and operator[] inserts that entry.
    return sizes_[path];
}

void ScriptedFileSync::keepRoom(const std::string& path, int64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& asked = roomAskedFor_[path];
    for (const auto& [suffix, failure] : roomFailures_)
        if (endsWith(path, suffix) && int(asked.size()) >= failure.fromSync) throw PlatformError(failure.cause);
    for (const auto& [suffix, limit] : roomLimits_)
        if (endsWith(path, suffix) && bytes > limit.second) throw PlatformError(limit.first);
    asked.push_back(bytes);
}

void ScriptedFileSync::releaseRoom(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    // Only counts releases; nothing is removed from roomAskedFor.
    ++roomGivenBack_[path];
}

void ScriptedFileSync::failRoom(const std::string& suffix, std::string cause, int fromRequest) {
    std::lock_guard<std::mutex> guard(lock_);
    // One rule per suffix; a later call replaces it.
    roomFailures_[suffix] = Failure{std::move(cause), fromRequest};
}

void ScriptedFileSync::failRoomAbove(const std::string& suffix, std::string cause, int64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    roomLimits_[suffix] = {std::move(cause), bytes};
}

void ScriptedFileSync::setSize(const std::string& path, int64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    sizes_[path] = bytes;
}

std::vector<int64_t> ScriptedFileSync::roomAskedFor(const std::string& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = roomAskedFor_.find(path);
    return found == roomAskedFor_.end() ? std::vector<int64_t>{} : found->second;
}

int ScriptedFileSync::roomGivenBack(const std::string& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = roomGivenBack_.find(path);
    return found == roomGivenBack_.end() ? 0 : found->second;
}

void ScriptedFileSync::setEverythingExists(bool exists) {
    std::lock_guard<std::mutex> guard(lock_);
    everythingExists_ = exists;
}

void ScriptedFileSync::appear(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    existing_.insert(path);
}

void ScriptedFileSync::failSyncs(const std::string& suffix, std::string cause, int fromSync) {
    std::lock_guard<std::mutex> guard(lock_);
    syncFailures_[suffix] = Failure{std::move(cause), fromSync};
}

void ScriptedFileSync::failOpen(const std::string& suffix, std::string cause) {
    std::lock_guard<std::mutex> guard(lock_);
    openFailures_[suffix] = std::move(cause);
}

int ScriptedFileSync::syncs(const std::string& suffix) const {
    std::lock_guard<std::mutex> guard(lock_);
    int count = 0;
    // Counts entries, so a path synced three times counts three.
    for (const auto& path : synced_) count += endsWith(path, suffix);
    return count;
}

std::vector<std::string> ScriptedFileSync::synced() const {
    std::lock_guard<std::mutex> guard(lock_);
    return synced_;
}

bool ScriptedFileSync::waitForSyncs(const std::string& suffix, int count) {
    std::unique_lock<std::mutex> guard(lock_);
    // Gives up after 20 seconds and returns whether the count was reached. Only successful syncs
    // notify, so a failing sync does not wake waiters.
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] {
        int seen = 0;
        for (const auto& path : synced_) seen += endsWith(path, suffix);
        return seen >= count;
    });
}

}  // namespace quill::test
