/*
 * Keeps a recording's files synced to disk on a serial queue, one round every few seconds, each
 * round scheduling the next when it ends. Files are registered under a lock and taken over by the
 * next round, which opens those that exist, keeps or releases room past their ends, and syncs them
 * and then their directories. The first failure is stored, logged and handed to the handler; after
 * that every round returns at once and no further round is scheduled. stopRounds ends the
 * schedule, and syncNow runs one round on the queue, waits for it and rethrows any stored failure.
 */
#include "session/SyncedFiles.h"

#include <algorithm>
#include <chrono>

#include "base/HelperError.h"
#include "base/Log.h"

namespace quill {
namespace {

// A round that takes longer is noted in the log: the disk is slow to take
// what the recording writes.
constexpr std::chrono::milliseconds kSlowRound{250};

}  // namespace

SyncedFiles::SyncedFiles(FileSync& files, std::filesystem::path directory, double everySeconds,
                         FailureHandler onFailure)
    : files_(files),
      directory_(std::move(directory)),
      everySeconds_(everySeconds),
      onFailure_(std::move(onFailure)) {
    // The first round runs after one interval, not at construction.
    scheduleRound();
}

SyncedFiles::~SyncedFiles() { stopRounds(); }

void SyncedFiles::add(const std::string& path, const std::string& label) {
    std::lock_guard<std::mutex> guard(lock_);
    // Entries are only touched on the sync thread, so new paths wait here under the lock until a
    // round takes them.
    added_.emplace_back(path, label);
}

void SyncedFiles::stopRounds() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set before draining, so a scheduled round that has not yet begun returns without work
        // and any later round gives back kept room.
        roundsEnded_ = true;
    }
    queue_.drain();
}

void SyncedFiles::syncNow() {
    std::optional<std::string> failure;
    // The failure is copied inside the closure because failure_ belongs to the sync thread.
    queue_.sync([&] {
        round();
        failure = failure_;
    });
    // Once a failure is stored, the round does nothing, so every later call throws that same
    // description.
    if (failure) throw PlatformError(*failure);
}

// A growth of 1 MiB asks for 4 MiB; a growth of 10 KiB asks for the 128 KiB minimum.
int64_t SyncedFiles::roomWanted(int64_t growth) { return std::max(kMinimumRoom, kRoomRounds * growth); }

// A growth of 1 MiB needs 2 MiB; small growth needs the 64 KiB minimum.
int64_t SyncedFiles::roomNeeded(int64_t growth) { return std::max(kMinimumNeededRoom, kNeededRounds * growth); }

void SyncedFiles::scheduleRound() {
    queue_.asyncAfter(everySeconds_, [this] {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (roundsEnded_) return;
        }
        round();
        // Scheduling from the end of a round keeps rounds from overlapping, and a failure ends the
        // chain.
        if (!failure_) scheduleRound();
    });
}

void SyncedFiles::round() {
    if (failure_) return;
    const auto began = std::chrono::steady_clock::now();
    bool keepRoom = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [path, label] : added_) entries_.push_back(Entry{path, label, nullptr});
        added_.clear();
        // Read under the same lock as the flag, so a round that starts after stopRounds releases
        // room instead of keeping it.
        keepRoom = !roundsEnded_;
    }
    for (auto& entry : entries_) {
        bool opened = false;
        // The first failing entry ends the round; later entries and the directories wait for a
        // round that never comes.
        if (!syncEntry(entry, opened, keepRoom)) return;
        if (opened) directoriesPending_ = true;
    }
    // The directories stay pending until one sync of them succeeds.
    if (directoriesPending_ && syncDirectories()) directoriesPending_ = false;
    const auto took = std::chrono::steady_clock::now() - began;
    if (took > kSlowRound)
        capLog("sync: a round took " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
}

bool SyncedFiles::syncEntry(Entry& entry, bool& opened, bool keepRoom) {
    const std::string writing = "cannot write " + entry.path + " to the disk";
    std::string step = writing;
    try {
        if (!entry.target) {
            entry.target = files_.open(entry.path);
            // A file not created yet is skipped and looked for again next round.
            if (!entry.target) return true;  // not made yet
            opened = true;
        }
        if (keepRoom) {
            step = "cannot keep room for " + entry.path;
            const int64_t size = entry.target->size();
            // A shrinking file counts as no growth; at the first round lastSize is 0, so the whole
            // file counts as growth.
            const int64_t growth = std::max<int64_t>(0, size - entry.lastSize);
            entry.lastSize = size;
            const int64_t wanted = roomWanted(growth);
            // With room kept until 5 MiB and a size of 4 MiB, 1 MiB is left; against a wanted 4
            // MiB that is under half, so room is asked for again.
            const int64_t left = entry.roomKept ? entry.keptUntil - size : 0;
            if (left < wanted / 2) {
                int64_t kept = wanted;
                bool keeps = false;
                try {
                    keeps = entry.target->keepRoom(wanted);
                } catch (const std::exception& error) {
                    // A disk that is filling: the least room will do, and
                    // the room still kept may be that already.
                    const int64_t needed = roomNeeded(growth);
                    if (!entry.shortNoted)
                        capLog("sync: cannot keep " + std::to_string(wanted) + " bytes of room for " + entry.path +
                               " (" + error.what() + "); keeping what finishing it needs");
                    entry.shortNoted = true;
                    kept = needed;
                    // Room is asked for again only when less than the needed amount is left;
                    // otherwise the earlier room stands and keptUntil does not move. A throw here
                    // is caught below as a failure.
                    keeps = left < needed ? entry.target->keepRoom(needed) : false;
                }
                if (keeps) {
                    entry.roomKept = true;
                    entry.keptUntil = size + kept;
                }
            }
        } else if (entry.roomKept) {
            // Room is given back once, in the first round after the rounds ended.
            step = "cannot give back the room kept for " + entry.path;
            entry.target->releaseRoom();
            entry.roomKept = false;
        }
        // Reset so that a failing sync is described as a write and not as keeping room.
        step = writing;
        entry.target->sync();
        return true;
    } catch (const std::exception& error) {
        failed(entry.label, step + ": " + error.what());
        return false;
    }
}

bool SyncedFiles::syncDirectories() {
    try {
        // A directory that cannot be opened is passed over and still counts as synced.
        if (auto target = files_.open(directory_.string())) target->sync();
    } catch (const std::exception& error) {
        failed("the directory", "cannot write " + directory_.string() + " to the disk: " + error.what());
        return false;
    }
    // The parent holds the directory's own entry, which only matters when
    // this run made the directory; one that cannot be synced (a parent this
    // process may not read) is noted and left.
    const std::filesystem::path parent = directory_.parent_path();
    // A root or a bare relative name has no parent to sync.
    if (parent.empty() || parent == directory_) return true;
    try {
        if (auto target = files_.open(parent.string())) target->sync();
    } catch (const std::exception& error) {
        // A failing parent is logged once and never fails the recording.
        if (!parentFailureNoted_) capLog("sync: cannot sync " + parent.string() + ": " + error.what());
        parentFailureNoted_ = true;
    }
    return true;
}

void SyncedFiles::failed(const std::string& label, const std::string& description) {
    // Storing the failure makes later rounds return at once and stops the schedule.
    failure_ = description;
    capLog("sync: " + description);
    if (onFailure_) onFailure_(label, description);
}

}  // namespace quill
