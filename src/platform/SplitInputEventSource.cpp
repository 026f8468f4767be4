/*
 * Joins the pointer field of one source's access with the other's events field.
 */
#include "platform/SplitInputEventSource.h"

namespace quill {

InputAccess SplitInputEventSource::access() {
    return {.pointer = pointer_.access().pointer, .events = events_.access().events};
}

}  // namespace quill
