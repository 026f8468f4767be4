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

// Frames per chunk asked of the server for record streams: one graph cycle
// at the buffer size these streams ask for, so each cycle's data arrives as
// a chunk of its own (AudioTimeline makes the time stamps from those).
constexpr uint32_t kChunkFrames = 256;

// How long before the server handed it on the source captured its newest
// data, from the stream's latest timing report: the capture device's own
// delay, 0 for a sink's monitor. 0 while no report has come.
inline double sourceLatency(pa_stream* stream) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing) return 0;
    return double(timing->source_usec) / 1e6;
}

// The sound server's error text for the context's last failure.
inline const char* lastError(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

}  // namespace quill::pulsecapture
