#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/ActivationPolicy.h"

namespace quill {

constexpr const char* kVersion = "0.1.0";

// Exit statuses.
constexpr int kExitSuccess = 0, kExitFailure = 1, kExitUsage = 64;

// Ends the process: flushes the C streams and exits without tearing anything
// down (capture threads, windows and the stdin reader end with the process).
[[noreturn]] void exitProcess(int status);

// Runs `body` on the command task (a thread of its own) while the calling
// thread, the main thread, runs the main-queue loop. The task ends the
// process: status 0 when the body returns, one "error" line and status 1 when
// it throws.
[[noreturn]] void runAndExit(ActivationPolicy policy, std::function<void()> body);

struct Platform;

// The process entry: dispatches the command word. `platform` gives the
// services (made on first use, so the one-shot commands stay cheap). Never
// returns.
[[noreturn]] void runCommandLine(const std::vector<std::string>& arguments, Platform& (*platform)());

}  // namespace quill
