#pragma once

namespace quill {

// How many processors this process may run on (its CPU affinity, which
// `taskset` or a container narrows); at least 1.
int usableCores();

}  // namespace quill
