#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSync.h"

namespace quill::test {

// Syncs that touch no disk: it counts the syncs of each path, in order,
// notes the room asked for and given back, and fails either on cue. A path is there once `appear` names it (or from
// the start when `everythingExists` is set).
class ScriptedFileSync : public FileSync {
public:
    std::unique_ptr<SyncTarget> open(const std::string& path) override;

    void setEverythingExists(bool exists);
    void appear(const std::string& path);
    // Syncs of a path ending with `suffix` fail with `cause` from the
    // `fromSync`-th (0-based) on.
    void failSyncs(const std::string& suffix, std::string cause, int fromSync = 0);
    // Opening a path ending with `suffix` fails with `cause`.
    void failOpen(const std::string& suffix, std::string cause);
    // Keeping room for a path ending with `suffix` fails with `cause` from
    // the `fromRequest`-th (0-based) request on.
    void failRoom(const std::string& suffix, std::string cause, int fromRequest = 0);
    // Keeping more than `bytes` of room for a path ending with `suffix`
    // fails with `cause` (a disk with that much left).
    void failRoomAbove(const std::string& suffix, std::string cause, int64_t bytes);
    // The size a path's target reports.
    void setSize(const std::string& path, int64_t bytes);

    // The room asked for past the end of `path`, request by request.
    std::vector<int64_t> roomAskedFor(const std::string& path) const;
    // How often the room kept for `path` was given back.
    int roomGivenBack(const std::string& path) const;

    // How many syncs of a path ending with `suffix` succeeded.
    int syncs(const std::string& suffix) const;
    // The paths synced, in order (successful syncs only).
    std::vector<std::string> synced() const;
    // Waits until a path ending with `suffix` has been synced `count` times
    // (a guard time-out only).
    bool waitForSyncs(const std::string& suffix, int count);

private:
    friend class ScriptedSyncTarget;
    void sync(const std::string& path);
    int64_t size(const std::string& path);
    void keepRoom(const std::string& path, int64_t bytes);
    void releaseRoom(const std::string& path);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool everythingExists_ = false;
    std::set<std::string> existing_;
    struct Failure {
        std::string cause;
        int fromSync = 0;
    };
    std::map<std::string, Failure> syncFailures_;
    std::map<std::string, Failure> roomFailures_;
    std::map<std::string, std::pair<std::string, int64_t>> roomLimits_;
    std::map<std::string, int64_t> sizes_;
    std::map<std::string, std::vector<int64_t>> roomAskedFor_;
    std::map<std::string, int> roomGivenBack_;
    std::map<std::string, std::string> openFailures_;
    std::map<std::string, int> attempts_;
    std::vector<std::string> synced_;
};

}  // namespace quill::test
