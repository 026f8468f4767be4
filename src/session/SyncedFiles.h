#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSync.h"
#include "platform/SerialQueue.h"

namespace quill {

// The files of one recording, brought to the storage device about once a
// second on a thread of their own ("quill.sync"), so that a power loss takes
// no more than the last second or so of what the writers had written: the
// kernel would otherwise keep minutes of it in memory. Each file is synced
// through a descriptor of its own, so the writers never wait for the disk.
// Once the files exist, the directory (and its parent, which holds the
// directory's own entry) is synced too, so that their entries survive.
//
// Each round also keeps room on the file system past the end of every file
// for the next few rounds' writes, so that a disk that fills up is found
// here, a round ahead, rather than by a writer in the middle of a fragment:
// the recording then stops while every writer can still finish its file.
// Rounds after stopRounds give that room back instead.
//
// The first sync or room that fails (an I/O error, a full disk) is a write
// failure like any other: the handler hears of it once, with the file's
// label and the cause, and the rounds end.
class SyncedFiles {
public:
    using FailureHandler = std::function<void(const std::string& label, const std::string& description)>;

    // Starts the rounds, one every `everySeconds`.
    SyncedFiles(FileSync& files, std::filesystem::path directory, double everySeconds, FailureHandler onFailure);
    // Ends the rounds and the thread.
    ~SyncedFiles();
    SyncedFiles(const SyncedFiles&) = delete;
    SyncedFiles& operator=(const SyncedFiles&) = delete;

    // A file to sync from the next round on; `label` is what a failure names
    // ("video", "audio"). The file may not exist yet: it is looked for at
    // every round until it does.
    void add(const std::string& path, const std::string& label);
    // Ends the periodic rounds; a round under way finishes first.
    void stopRounds();
    // One round now, on the sync thread, waited for: every file and the
    // directory (after stopRounds, giving back the room kept). Throws PlatformError with the first failure's description
    // (which the handler heard of too); after a failure, throws it again.
    void syncNow();

private:
    struct Entry {
        std::string path;
        std::string label;
        std::unique_ptr<SyncTarget> target;  // opened once the file exists
        int64_t lastSize = 0;                // at the last round
        int64_t keptUntil = 0;               // room is kept up to this offset
        bool roomKept = false;
        bool shortNoted = false;             // the log said once that less room than wanted is kept
    };

public:
    // Room kept past a file's end: this many rounds of its growth (the
    // growth since the last round; at the first round, all the file holds),
    // and at least kMinimumRoom. It is asked for again only once less than
    // half of that is left: keeping room takes the file's lock and a journal
    // entry, which the writer would wait for.
    static constexpr int kRoomRounds = 4;
    static constexpr int64_t kMinimumRoom = int64_t(128) << 10;
    // When the file system cannot give that much, the room a file cannot do
    // without: what it writes until the next round, and the fragment and
    // packets its writer still holds when the recording stops then (a
    // fragment is about a second, a round too), and at least
    // kMinimumNeededRoom. Only once even that cannot be kept has the disk
    // filled up: so the recording uses the disk up to what finishing needs.
    static constexpr int kNeededRounds = 2;
    static constexpr int64_t kMinimumNeededRoom = int64_t(64) << 10;
    // The room to ask for past a file's end, and the least it needs there,
    // after it grew by `growth` bytes in a round.
    static int64_t roomWanted(int64_t growth);
    static int64_t roomNeeded(int64_t growth);

private:

    // On the sync thread.
    void round();
    void scheduleRound();
    bool syncEntry(Entry& entry, bool& opened, bool keepRoom);
    bool syncDirectories();
    void failed(const std::string& label, const std::string& description);

    FileSync& files_;
    const std::filesystem::path directory_;
    const double everySeconds_;
    const FailureHandler onFailure_;

    std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> added_;  // guarded by lock_; taken by the next round
    bool roundsEnded_ = false;                                // guarded by lock_

    // On the sync thread only.
    std::vector<Entry> entries_;
    bool directoriesPending_ = false;  // a file appeared since the directories were last synced
    std::optional<std::string> failure_;
    bool parentFailureNoted_ = false;

    SerialQueue queue_{"quill.sync"};  // declared last: its thread ends before anything it uses goes
};

}  // namespace quill
