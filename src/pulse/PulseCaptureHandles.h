#pragma once
#include <pulse/pulseaudio.h>

#include "base/UniqueHandle.h"

namespace quill::pulsecapture {

// Owners of libpulse handles. A context or stream is disconnected before its
// last reference goes; a threaded main loop is stopped before it is freed.
inline void releaseContext(pa_context* context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
}
inline void releaseStream(pa_stream* stream) {
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}
inline void releaseThreadedMainloop(pa_threaded_mainloop* loop) {
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

using ContextPtr = UniqueHandle<pa_context, releaseContext>;
using StreamPtr = UniqueHandle<pa_stream, releaseStream>;
using MainloopPtr = UniqueHandle<pa_mainloop, pa_mainloop_free>;
using ThreadedMainloopPtr = UniqueHandle<pa_threaded_mainloop, releaseThreadedMainloop>;
using OperationPtr = UniqueHandle<pa_operation, pa_operation_unref>;

// Holds a threaded main loop's lock for a scope.
class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// The sound server's error text for the context's last failure.
inline const char* lastError(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

}  // namespace quill::pulsecapture
