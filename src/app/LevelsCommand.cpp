/*
 * Runs the levels command. The signal stop is set up on the calling thread first. The command
 * thread then decodes the config and reads levels from PulseAudio system sound and the Linux
 * capture devices until a stop arrives.
 */
#include "app/LevelsCommand.h"

#include "app/CommandLine.h"
#include "app/LinuxCaptureDevices.h"
#include "app/Output.h"
#include "app/StopOnSignals.h"
#include "base/StopSignal.h"
#include "model/RecordConfig.h"
#include "pulse/PulseSystemAudio.h"
#include "session/LevelCheck.h"

namespace quill {

void runLevelsCommand(const std::string& configText) {
    // Before any other thread exists, as for a recording.
    try {
        // Done before runAndExit starts the command thread, so no other thread exists yet; a
        // failure here exits with status 1.
        stopOnSignals(StopSignal::shared());
    } catch (const std::exception& failure) {
        Output::error(failure);
        exitProcess(kExitFailure);
    }
    runAndExit(ActivationPolicy::prohibited, [configText] {
        LevelsConfig config = decodeLevelsConfig(configText);
        auto systemAudio = makePulseSystemAudioSource();
        auto devices = makeLinuxCaptureDevices();
        // The check takes a raw pointer to systemAudio and a reference to devices; both are
        // declared before it in this scope, so they outlive it.
        LevelCheck check(config, systemAudio.get(), *devices, StopSignal::shared(), Output::reporter());
        // Stdin is watched only once the check exists, so a "stop" line always has a check to end.
        StopSignal::shared().listenOnStdin();
        check.run();
    });
}

}  // namespace quill
