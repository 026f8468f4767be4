// The output directory of a recording: checks, creation, the lock that keeps
// a second recording out, the room kept for finishing, and what a failed run
// takes away again.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/HelperError.h"
#include "session/OutputDirectory.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory named by process id and test name, so runs and tests
// do not collide; it is emptied before and removed after.
class OutputDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("quill-outdir-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        fs::create_directories(base_);
    }
    void TearDown() override { fs::remove_all(base_); }

    // Returns the PlatformError message from constructing an OutputDirectory, or an empty string
    // if construction succeeded; the object is destroyed at once, releasing any lock it took.
    std::string refusal(const std::string& outputDir) {
        try {
            OutputDirectory directory(outputDir);
        } catch (const PlatformError& error) {
            return error.what();
        }
        return "";
    }

    fs::path base_;
};

TEST_F(OutputDirectoryTest, RefusesPathsThatCannotBeWhatTheyName) {
    fs::create_symlink(base_ / "nowhere", base_ / "dangling");
    std::ofstream(base_ / "file") << "x";
    struct Case {
        const char* name;
        std::string path;
        std::string message;
        fs::path notMade;
    };
    // Each case gives a path, the start of the expected message and a path that must not exist
    // afterwards, showing the refused constructor created nothing there, such as a link's target.
    const Case cases[] = {
        {"NUL inside", (base_ / "cut").string() + std::string(1, '\0') + "rest",
         "cannot create the output directory \"" + (base_ / "cut").string() +
             "\"...: the path contains a NUL character",
         base_ / "cut"},
        {"dangling link", (base_ / "dangling").string(),
         "cannot create the output directory " + (base_ / "dangling").string() + ": " + (base_ / "dangling").string() +
             " is a symbolic link to " + (base_ / "nowhere").string() + ", which does not exist",
         base_ / "nowhere"},
        {"dangling link on the way", (base_ / "dangling" / "inner").string(),
         "cannot create the output directory " + (base_ / "dangling" / "inner").string() + ": " +
             (base_ / "dangling").string() + " is a symbolic link to " + (base_ / "nowhere").string() +
             ", which does not exist",
         base_ / "nowhere"},
        {"a file", (base_ / "file").string(), "cannot create the output directory " + (base_ / "file").string(),
         base_ / "file" / ".quill-capture.lock"},
        {"empty", "", "cannot create the output directory: the path is empty", {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::string message = refusal(each.path);
        EXPECT_TRUE(message.starts_with(each.message)) << message;
        // The empty-path case has no path to check.
        if (!each.notMade.empty()) {
            // symlink_status makes a link itself count as existing, so this also fails if a link
            // were left at that path.
            EXPECT_FALSE(fs::exists(fs::symlink_status(each.notMade)));
        }
    }
}

TEST_F(OutputDirectoryTest, OneRecordingAtATimeAndTheLockFileGoesWithIt) {
    const fs::path path = base_ / "rec";
    {
        OutputDirectory first(path.string());
        EXPECT_EQ(first.path(), path);
        std::ifstream lockFile(path / ".quill-capture.lock");
        std::string holder;
        lockFile >> holder;
        EXPECT_EQ(holder, std::to_string(::getpid()));
        // A second OutputDirectory on the same path, here written with a trailing separator, is
        // refused while the first lives, and the message gives the process id held in the lock
        // file.
        EXPECT_EQ(refusal((path / "").string()), "the output directory " + path.string() +
                                                     " is in use by another recording (process " +
                                                     std::to_string(::getpid()) + ")");
        EXPECT_TRUE(fs::exists(path / ".quill-capture.lock")) << "the refused one leaves the lock alone";
    }
    // Destroying the first OutputDirectory removes its lock file, so the next one can take the
    // path.
    EXPECT_FALSE(fs::exists(path / ".quill-capture.lock"));
    OutputDirectory again(path.string());  // free again
}

TEST_F(OutputDirectoryTest, RoomIsKeptUntilGivenBack) {
    OutputDirectory directory((base_ / "rec").string());
    // Reserves exactly 1 MiB in a reserve file; releaseRoom deletes it, and a second call with
    // nothing left must not throw.
    directory.keepRoom(1 << 20);
    ASSERT_TRUE(fs::exists(base_ / "rec" / ".quill-capture.reserve"));
    EXPECT_EQ(fs::file_size(base_ / "rec" / ".quill-capture.reserve"), 1u << 20);
    directory.releaseRoom();
    EXPECT_FALSE(fs::exists(base_ / "rec" / ".quill-capture.reserve"));
    directory.releaseRoom();
}

TEST_F(OutputDirectoryTest, DiscardTakesAwayOnlyWhatTheRunMade) {
    {
        // None of a, b or c exist before, so this run made all three.
        OutputDirectory made((base_ / "a" / "b" / "c").string());
        made.keepRoom(4096);
        made.discard();
    }
    // Discard removes every directory the run created, the reserve file included, up to the base.
    EXPECT_FALSE(fs::exists(base_ / "a"));

    fs::create_directories(base_ / "old");
    std::ofstream(base_ / "old" / "keep.txt") << "mine";
    {
        OutputDirectory existing((base_ / "old" / "new").string());
        // A file the run did not write lands in the new directory before discard.
        std::ofstream(base_ / "old" / "new" / "screen.mp4") << "written";
        existing.discard();
    }
    // A directory that holds other files is kept, yet its lock file is still removed, and the
    // directory that existed before is untouched.
    EXPECT_TRUE(fs::exists(base_ / "old" / "new" / "screen.mp4")) << "a directory with files stays";
    EXPECT_FALSE(fs::exists(base_ / "old" / "new" / ".quill-capture.lock"));
    EXPECT_TRUE(fs::exists(base_ / "old" / "keep.txt"));
}

}  // namespace
}  // namespace quill
