#pragma once
#include <string>

namespace quill {

// The text `quill-capture --help` prints: every command and what it prints,
// the configuration keys, the words read on standard input and the exit
// statuses. The manual page, quill-capture(1), says the same at length.
std::string usageText();

// "quill-capture X.Y.Z", what `quill-capture --version` prints.
std::string versionText();

}  // namespace quill
