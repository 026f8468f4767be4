/*
 * Sends a start-up step to the diagnostics log and the host.
 */
#include "base/Reporter.h"

#include "base/Log.h"

namespace quill {

void Reporter::step(std::string_view name) {
    capLog("step: " + std::string(name));
    event("progress", {{"step", std::string(name)}});
}

}  // namespace quill
