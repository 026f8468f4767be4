#pragma once
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/TestDesktop.h"

namespace quill::test {

// A test desktop that a script of scripts/ runs in its serving mode: the
// script is started as `argv... --serve FILE`, writes the desktop's variables
// (KEY=VALUE lines) to FILE once the desktop is ready, and ends every process
// of the desktop by its process id when it gets SIGTERM.
//
// The constructor waits for FILE (throws std::runtime_error with the end of
// the script's log when the script ends first or the time runs out); the
// destructor ends the script by its process id. The script gets SIGTERM when
// the thread that started it dies, so a crashed test leaves nothing behind.
class ServedDesktop {
public:
    // `name` names the desktop in errors and its scratch directory;
    // `exported` are the reported variables that programs run on the desktop
    // get (on top of the base environment, without DISPLAY); `directoryKey`
    // is the reported variable that holds the desktop's own directory.
    ServedDesktop(const std::string& name, std::vector<std::string> argv, const std::vector<std::string>& exported,
                  const std::string& directoryKey, std::chrono::seconds readyTimeout);
    ~ServedDesktop();
    ServedDesktop(const ServedDesktop&) = delete;
    ServedDesktop& operator=(const ServedDesktop&) = delete;

    Environment environment() const { return environment_; }
    ProcessResult run(const std::vector<std::string>& argv, const std::string& input = "",
                      double timeoutSeconds = 60) const;
    // Runs a program to its end on a thread of its own (the future's end
    // joins it): for a program that acts while the test drives another.
    std::future<ProcessResult> runInBackground(const std::vector<std::string>& argv,
                                               double timeoutSeconds = 60) const;
    // A path for the test's files inside the desktop's directory (not created).
    std::string tempPath(const std::string& name) const;
    const std::string& directory() const { return directory_; }
    // A variable the script reported ("" when it did not).
    std::string reported(const std::string& key) const;
    // A process id the script reported, -1 when it did not.
    pid_t reportedPid(const std::string& key) const;

private:
    void shutdown();

    pid_t script_ = -1;
    std::string scratch_;    // holds the ready file and the script's log
    std::string directory_;  // the desktop's own directory
    Environment environment_;
    Environment reported_;
};

}  // namespace quill::test
