#pragma once
#include <condition_variable>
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
// and fails them on cue. A path is there once `appear` names it (or from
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

    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool everythingExists_ = false;
    std::set<std::string> existing_;
    struct Failure {
        std::string cause;
        int fromSync = 0;
    };
    std::map<std::string, Failure> syncFailures_;
    std::map<std::string, std::string> openFailures_;
    std::map<std::string, int> attempts_;
    std::vector<std::string> synced_;
};

}  // namespace quill::test
