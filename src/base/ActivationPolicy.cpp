/*
 * Keeps the process-wide activation policy in an atomic; it is prohibited until set.
 */
#include "base/ActivationPolicy.h"

#include <atomic>

namespace quill {
namespace {
std::atomic<ActivationPolicy> current{ActivationPolicy::prohibited};
}

void setActivationPolicy(ActivationPolicy policy) { current.store(policy); }
ActivationPolicy activationPolicy() { return current.load(); }

}  // namespace quill
