/*
 * Asks glibc's malloc_trim to return free heap memory.
 */
#include "session/FreeMemory.h"

#include <malloc.h>

namespace quill {

bool releaseFreeMemory() { return malloc_trim(0) == 1; }

}  // namespace quill
