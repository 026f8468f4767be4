#pragma once
#include <vector>

#include "base/PauseLedger.h"
#include "model/InputEventJSON.h"

namespace quill {

// The input events of a recording (times in seconds after host time `start`)
// on its time line: those that happened while paused are left out, the rest
// moved earlier by the pauses before them.
std::vector<InputEventJSON> eventsWithoutPauses(std::vector<InputEventJSON> events, double start,
                                                const PauseLedger& pauses);

}  // namespace quill
