/*
 * Counts the processors in this process's affinity mask, falling back to the hardware thread count
 * and then to 1.
 */
#include "base/UsableCores.h"

#include <sched.h>

#include <thread>

namespace quill {

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    int all = static_cast<int>(std::thread::hardware_concurrency());
    return all > 0 ? all : 1;
}

}  // namespace quill
