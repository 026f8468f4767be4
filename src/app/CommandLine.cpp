#include "app/CommandLine.h"

#include <csignal>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "base/HelperError.h"
#include "app/LevelsCommand.h"
#include "app/Output.h"
#include "app/StopOnSignals.h"
#include "app/Usage.h"
#include "base/StopSignal.h"
#include "listing/DeviceLister.h"
#include "listing/SourceLister.h"
#include "model/RecordConfig.h"
#include "model/RecordConfigCheck.h"
#include "platform/MainQueue.h"
#include "base/ThreadName.h"
#include "platform/DisplayServer.h"
#include "session/RecordingSession.h"

namespace quill {

void exitProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

void runAndExit(ActivationPolicy policy, std::function<void()> body) {
    std::thread([body = std::move(body)] {
        setThreadName("quill.command");
        try {
            body();
        } catch (const std::exception& e) {
            Output::error(e);
            exitProcess(kExitFailure);
        } catch (...) {
            Output::event("error", {{"message", "unknown error"}});
            exitProcess(kExitFailure);
        }
        exitProcess(kExitSuccess);
    }).detach();
    setActivationPolicy(policy);
    MainQueue::run();
    exitProcess(kExitSuccess);
}

namespace {

[[noreturn]] void usageError(const std::string& message) {
    Output::error(HelperError::usage(message));
    exitProcess(kExitUsage);
}

bool isValidUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void runCommandLine(const std::vector<std::string>& arguments, Platform& (*platform)()) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A host that closes our output early must not kill a recording before its
    // files are finished: a write to a closed pipe then just fails, and the
    // results of those writes are ignored anyway.
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) must fail the write that crosses it with
    // EFBIG, which the writers report, instead of killing the process; this
    // holds before anything is written, the sound client's shared memory too.
    std::signal(SIGXFSZ, SIG_IGN);
    if (arguments.empty()) usageError("usage: quill-capture <list-sources|list-devices|record> [config]");
    const std::string& command = arguments[0];
    // The conventions of command-line tools, for a person at a terminal; the
    // rest of the protocol speaks JSON.
    if (command == "--help" || command == "-h") {
        std::fputs(usageText().c_str(), stdout);
        exitProcess(kExitSuccess);
    }
    if (command == "--version") {
        std::fputs(versionText().c_str(), stdout);
        exitProcess(kExitSuccess);
    }
    if (command == "list-sources") {
        runAndExit(ActivationPolicy::prohibited, [platform] { Output::json(SourceLister::list(platform())); });
    }
    if (command == "list-devices") {
        runAndExit(ActivationPolicy::prohibited, [platform] { Output::json(DeviceLister::list(platform().devices)); });
    }
    if (command == "record") {
        if (arguments.size() < 2 || !isValidUtf8(arguments[1])) usageError("record needs a JSON config argument");
        std::string text = arguments[1];
        // Before any other thread exists: a signal while starting ends the
        // start like an early "stop".
        try {
            stopOnSignals(StopSignal::shared());
        } catch (const std::exception& failure) {
            Output::error(failure);
            exitProcess(kExitFailure);
        }
        runAndExit(ActivationPolicy::accessory, [text, platform] {
            RecordConfig config = decodeRecordConfig(text);
            checkRecordConfig(config);
            RecordingSession session(config, platform(), StopSignal::shared(), Output::reporter());
            // The host's "stop" line, or the end of standard input, ends the recording.
            StopSignal::shared().listenOnStdin();
            session.run();
        });
    }
    if (command == "levels") {
        if (arguments.size() < 2 || !isValidUtf8(arguments[1])) usageError("levels needs a JSON config argument");
        runLevelsCommand(arguments[1]);
    }
    if (command == "screen-access") {
        std::printf("{\"screen\":%s}\n", platform().displays.preflightScreenCapture() ? "true" : "false");
        exitProcess(kExitSuccess);
    }
    if (command == "version") {
        std::printf("{\"version\":\"%s\"}\n", kVersion);
        exitProcess(kExitSuccess);
    }
    usageError("unknown command " + command);
}

}  // namespace quill
