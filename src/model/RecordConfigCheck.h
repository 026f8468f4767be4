#pragma once
#include "model/RecordConfig.h"

namespace quill {

// The rules between members that need no desktop: a known source kind, a
// display for "display" and "area", a rectangle for "area" (a window source may
// leave its window to the desktop's own chooser). Throws ConfigError naming the
// member. The command line applies it right after decoding, so such a
// configuration fails before anything is made.
void checkRecordConfig(const RecordConfig& config);

}  // namespace quill
