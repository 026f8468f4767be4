#pragma once
#include <memory>

#include <pulse/pulseaudio.h>

namespace quill::pulsecapture {

// Owners of libpulse handles. A context or stream is disconnected before its
// last reference goes; a threaded main loop is stopped before it is freed.
struct ContextRelease {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct StreamRelease {
    void operator()(pa_stream* stream) const {
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
struct MainloopRelease {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ThreadedMainloopRelease {
    void operator()(pa_threaded_mainloop* loop) const {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};
struct OperationRelease {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

using ContextPtr = std::unique_ptr<pa_context, ContextRelease>;
using StreamPtr = std::unique_ptr<pa_stream, StreamRelease>;
using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopRelease>;
using ThreadedMainloopPtr = std::unique_ptr<pa_threaded_mainloop, ThreadedMainloopRelease>;
using OperationPtr = std::unique_ptr<pa_operation, OperationRelease>;

// The sound server's error text for the context's last failure.
inline const char* lastError(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

}  // namespace quill::pulsecapture
