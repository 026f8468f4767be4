#pragma once
#include <memory>

#include <pipewire/pipewire.h>

namespace quill::pwcapture {

// Calls pw_init once per process (any thread).
void ensurePipeWire();

// Names the real-time data thread that a context starts (libpipewire leaves
// it unnamed). The name is applied on that thread, soon after this returns.
void nameDataThread(pw_context* context, const char* name);

// Owners of libpipewire handles. A thread loop is stopped before it is
// destroyed; a proxy's listeners must be removed before it goes.
struct MainLoopRelease {
    void operator()(pw_main_loop* loop) const { pw_main_loop_destroy(loop); }
};
struct ThreadLoopRelease {
    void operator()(pw_thread_loop* loop) const {
        pw_thread_loop_stop(loop);
        pw_thread_loop_destroy(loop);
    }
};
struct ContextRelease {
    void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreRelease {
    void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct ProxyRelease {
    template <typename T>
    void operator()(T* proxy) const { pw_proxy_destroy(reinterpret_cast<pw_proxy*>(proxy)); }
};
struct StreamRelease {
    void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};
struct PropertiesRelease {
    void operator()(pw_properties* properties) const { pw_properties_free(properties); }
};

using MainLoopPtr = std::unique_ptr<pw_main_loop, MainLoopRelease>;
using ThreadLoopPtr = std::unique_ptr<pw_thread_loop, ThreadLoopRelease>;
using ContextPtr = std::unique_ptr<pw_context, ContextRelease>;
using CorePtr = std::unique_ptr<pw_core, CoreRelease>;
using RegistryPtr = std::unique_ptr<pw_registry, ProxyRelease>;
using StreamPtr = std::unique_ptr<pw_stream, StreamRelease>;
using PropertiesPtr = std::unique_ptr<pw_properties, PropertiesRelease>;

// A listener registration; removed (if added) before the object it listens to
// goes, so declare it after that object's owner.
struct ListenerHook {
    spa_hook hook{};
    ListenerHook() = default;
    ListenerHook(const ListenerHook&) = delete;
    ListenerHook& operator=(const ListenerHook&) = delete;
    ~ListenerHook() { remove(); }
    void remove() {
        if (hook.link.next) spa_hook_remove(&hook);
        hook = spa_hook{};
    }
};

// A registry global is a camera when its media class says so.
constexpr const char* kCameraMediaClass = "Video/Source";

}  // namespace quill::pwcapture
