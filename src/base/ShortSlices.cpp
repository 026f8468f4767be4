#include "base/ShortSlices.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quill {
namespace {

// The kernel's struct sched_attr (its first version, 48 bytes), which glibc
// does not declare and whose header clashes with glibc's <sched.h>.
struct SchedAttributes {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
};
static_assert(sizeof(SchedAttributes) == 48);

}  // namespace

bool askForShortSlices(std::chrono::microseconds slice) {
    // The thread keeps its nice value: sched_setattr sets it along with the slice.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (nice == -1 && errno != 0) return false;
    SchedAttributes attributes{};
    attributes.size = sizeof attributes;
    attributes.sched_policy = SCHED_OTHER;
    attributes.sched_nice = nice;
    attributes.sched_runtime = static_cast<uint64_t>(std::chrono::nanoseconds(slice).count());
    return syscall(SYS_sched_setattr, 0, &attributes, 0u) == 0;
}

}  // namespace quill
