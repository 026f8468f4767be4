/*
 * Names the calling thread through pthreads, keeping only its first 15 characters.
 */
#include "base/ThreadName.h"

#include <pthread.h>

namespace quill {

void setThreadName(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace quill
