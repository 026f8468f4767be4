// The rounds that bring a recording's files to the disk: what is synced and
// when, what a failure does, and the thread they run on.
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/HelperError.h"
#include "session/SyncedFiles.h"
#include "support/ScriptedFileSync.h"

namespace quill::test {
namespace {

const std::string kDirectory = "/recordings/take1";
const std::string kParent = "/recordings";
const std::string kScreen = kDirectory + "/screen.mp4";
const std::string kSound = kDirectory + "/system.m4a";
constexpr double kNoPeriodicRounds = 3600;

struct Failure {
    std::string label;
    std::string description;
};

std::set<std::string> threadNames() {
    std::set<std::string> names;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return names;
    while (dirent* entry = ::readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    ::closedir(tasks);
    return names;
}

TEST(SyncedFilesTest, EachRoundSyncsTheFilesThatExistAndTheDirectoriesWhenOneAppeared) {
    ScriptedFileSync files;
    std::vector<Failure> failures;
    SyncedFiles synced(files, kDirectory, kNoPeriodicRounds,
                       [&](const std::string& label, const std::string& description) {
                           failures.push_back({label, description});
                       });
    synced.add(kScreen, "video");
    synced.add(kSound, "audio");
    files.appear(kScreen);
    files.appear(kDirectory);
    files.appear(kParent);

    synced.syncNow();
    EXPECT_EQ(files.synced(), (std::vector<std::string>{kScreen, kDirectory, kParent}));
    synced.syncNow();  // nothing new: the directories' entries are on the disk already
    EXPECT_EQ(files.synced(), (std::vector<std::string>{kScreen, kDirectory, kParent, kScreen}));
    files.appear(kSound);  // made later: looked for at every round until it is there
    synced.syncNow();
    EXPECT_EQ(files.synced(), (std::vector<std::string>{kScreen, kDirectory, kParent, kScreen, kScreen, kSound,
                                                        kDirectory, kParent}));
    EXPECT_TRUE(failures.empty());
}

TEST(SyncedFilesTest, TheFirstFailureIsReportedOnceWithItsLabelAndEndsTheRounds) {
    struct Case {
        const char* name;
        void (*script)(ScriptedFileSync&);
        std::string label;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"a file's sync", [](ScriptedFileSync& f) { f.failSyncs("system.m4a", "No space left on device", 1); },
         "audio", "cannot write " + kSound + " to the disk: No space left on device"},
        {"a file's opening", [](ScriptedFileSync& f) { f.failOpen("system.m4a", "Permission denied"); }, "audio",
         "cannot write " + kSound + " to the disk: Permission denied"},
        {"the directory's sync", [](ScriptedFileSync& f) { f.failSyncs(kDirectory, "Input/output error", 1); },
         "the directory", "cannot write " + kDirectory + " to the disk: Input/output error"},
        {"the room past a file's end",
         [](ScriptedFileSync& f) { f.failRoom("system.m4a", "No space left on device"); },
         "audio", "cannot keep room for " + kSound + ": No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFileSync files;
        files.setEverythingExists(true);
        std::vector<Failure> failures;
        SyncedFiles synced(files, kDirectory, kNoPeriodicRounds,
                           [&](const std::string& label, const std::string& description) {
                               failures.push_back({label, description});
                           });
        synced.add(kScreen, "video");
        synced.syncNow();
        synced.add(kSound, "audio");  // a new file: the directory is synced again
        c.script(files);
        for (int round = 0; round < 2; ++round) {
            try {
                synced.syncNow();
                synced.syncNow();
                ADD_FAILURE() << "no failure";
            } catch (const PlatformError& error) {
                EXPECT_EQ(error.what(), c.description);
            }
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].label, c.label);
        EXPECT_EQ(failures[0].description, c.description);
        const int screenSyncs = files.syncs("screen.mp4");
        EXPECT_THROW(synced.syncNow(), PlatformError);
        EXPECT_EQ(files.syncs("screen.mp4"), screenSyncs) << "nothing is synced after a failure";
    }
}

TEST(SyncedFilesTest, RoomIsKeptAheadOfEachFileByItsGrowthAndGivenBackOnceTheRoundsEnd) {
    ScriptedFileSync files;
    files.setEverythingExists(true);
    SyncedFiles synced(files, kDirectory, kNoPeriodicRounds, nullptr);
    synced.add(kScreen, "video");
    constexpr int64_t MB = 1 << 20;
    files.setSize(kScreen, 0);
    synced.syncNow();
    files.setSize(kScreen, 10 * MB);  // a fast file: several rounds of its growth
    synced.syncNow();
    files.setSize(kScreen, 10 * MB + 1000);  // slow now: more than half of the room kept is left
    synced.syncNow();
    files.setSize(kScreen, 48 * MB);  // less than half of the least room left
    synced.syncNow();
    EXPECT_EQ(files.roomAskedFor(kScreen),
              (std::vector<int64_t>{SyncedFiles::kMinimumRoom, SyncedFiles::kRoomRounds * 10 * MB,
                                    SyncedFiles::kRoomRounds * (48 * MB - 10 * MB - 1000)}));
    EXPECT_EQ(files.roomGivenBack(kScreen), 0);

    synced.stopRounds();
    synced.syncNow();
    synced.syncNow();
    EXPECT_EQ(files.roomGivenBack(kScreen), 1) << "given back once, after the rounds";
    EXPECT_EQ(files.roomAskedFor(kScreen).size(), 3u) << "no room asked for after the rounds";
    EXPECT_EQ(files.syncs("screen.mp4"), 6);
}

// A disk that cannot give the room wanted: each file keeps what finishing it
// needs (two rounds of its growth) while it can, and only a file that cannot
// keep even that stops the recording, with the cause.
TEST(SyncedFilesTest, ANearlyFullDiskKeepsTheRoomFinishingNeedsUntilEvenThatIsGone) {
    ScriptedFileSync files;
    files.setEverythingExists(true);
    std::vector<std::string> failures;
    SyncedFiles synced(files, kDirectory, kNoPeriodicRounds,
                       [&](const std::string& label, const std::string& description) {
                           failures.push_back(label + ": " + description);
                       });
    synced.add(kScreen, "video");
    constexpr int64_t MB = 1 << 20;
    struct Round {
        int64_t size;
        int64_t limit;  // the most room the disk still gives
    };
    const Round rounds[] = {
        {0, 25 * MB},        // the least room
        {10 * MB, 25 * MB},  // 40 MB wanted, 20 MB needed and kept
        {15 * MB, 25 * MB},  // 15 MB left: enough, nothing asked
        {22 * MB, 25 * MB},  // 28 MB wanted, 14 MB needed and kept
        {24 * MB, 5 * MB},   // the disk nearly full, but 12 MB still kept: nothing asked
    };
    for (const auto& round : rounds) {
        files.failRoomAbove(kScreen, "No space left on device", round.limit);
        files.setSize(kScreen, round.size);
        EXPECT_NO_THROW(synced.syncNow()) << "at " << round.size;
    }
    EXPECT_EQ(files.roomAskedFor(kScreen), (std::vector<int64_t>{SyncedFiles::kMinimumRoom, 20 * MB, 14 * MB}));
    EXPECT_TRUE(failures.empty());
    // 10 MB more: 20 MB needed, 2 MB left, 5 MB to be had.
    files.setSize(kScreen, 34 * MB);
    EXPECT_THROW(synced.syncNow(), PlatformError);
    EXPECT_EQ(failures,
              std::vector<std::string>{"video: cannot keep room for " + kScreen + ": No space left on device"});
}

TEST(SyncedFilesTest, RoomWantedAndNeededFollowTheGrowth) {
    constexpr int64_t KB = 1 << 10;
    struct Case {
        int64_t growth, wanted, needed;
    };
    const Case cases[] = {
        {0, SyncedFiles::kMinimumRoom, SyncedFiles::kMinimumNeededRoom},
        {24 * KB, SyncedFiles::kMinimumRoom, SyncedFiles::kMinimumNeededRoom},  // a sound file: the least
        {100 * KB, 400 * KB, 200 * KB},
        {1800 * KB, 7200 * KB, 3600 * KB},                                      // 1080p60 moving
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SyncedFiles::roomWanted(c.growth), c.wanted) << c.growth;
        EXPECT_EQ(SyncedFiles::roomNeeded(c.growth), c.needed) << c.growth;
    }
}

TEST(SyncedFilesTest, RoundsRunOnTheirOwnNamedThreadUntilStopped) {
    ScriptedFileSync files;
    files.setEverythingExists(true);
    {
        SyncedFiles synced(files, kDirectory, 0.01, nullptr);
        synced.add(kScreen, "video");
        ASSERT_TRUE(files.waitForSyncs("screen.mp4", 3));
        EXPECT_EQ(threadNames().count("quill.sync"), 1u);
        synced.stopRounds();
        const int afterStop = files.syncs("screen.mp4");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(files.syncs("screen.mp4"), afterStop) << "a round after stopRounds";
        synced.syncNow();  // a round asked for still runs
        EXPECT_EQ(files.syncs("screen.mp4"), afterStop + 1);
    }
    EXPECT_EQ(threadNames().count("quill.sync"), 0u);
}

}  // namespace
}  // namespace quill::test
