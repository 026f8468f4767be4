#pragma once
#include <string>
#include <vector>

namespace quill::test {

// What the program writes, kept for the schema check that runs after the
// end-to-end tests (tests/schema/validate_log.py): when QUILL_SCHEMA_LOG names
// a directory, every standard-output line of the program goes into a file of
// its own run there, and the manifest and events file that a "stopped" line
// names are copied beside it. Without the variable nothing is kept. Safe from
// several test processes at once: every name carries the process id.
class SchemaLog {
public:
    // For one run of the program; `argv` is its command line (a run of
    // --help, -h or --version prints text for people and is not kept).
    explicit SchemaLog(const std::vector<std::string>& argv);
    SchemaLog(const SchemaLog&) = delete;
    SchemaLog& operator=(const SchemaLog&) = delete;

    // One standard-output line, without its line feed.
    void line(const std::string& text);
    // Every line of a whole standard output.
    void output(const std::string& text);

private:
    std::string base_;   // "<dir>/<pid>-<n>"; empty: nothing is kept
    int copies_ = 0;
};

}  // namespace quill::test
