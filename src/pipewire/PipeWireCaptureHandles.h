#pragma once
#include <pipewire/pipewire.h>

#include "base/UniqueHandle.h"

namespace quill::pwcapture {

// Calls pw_init once per process (any thread).
void ensurePipeWire();

// Names the real-time data thread that a context starts (libpipewire leaves
// it unnamed). The name is applied on that thread, soon after this returns.
void nameDataThread(pw_context* context, const char* name);

// Owners of libpipewire handles. A thread loop is stopped before it is
// destroyed; a proxy's listeners must be removed before it goes.
inline void releaseThreadLoop(pw_thread_loop* loop) {
    pw_thread_loop_stop(loop);
    pw_thread_loop_destroy(loop);
}
template <typename Proxy>
void destroyProxy(Proxy* proxy) {
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(proxy));
}

using MainLoopPtr = UniqueHandle<pw_main_loop, pw_main_loop_destroy>;
using ThreadLoopPtr = UniqueHandle<pw_thread_loop, releaseThreadLoop>;
using ContextPtr = UniqueHandle<pw_context, pw_context_destroy>;
using CorePtr = UniqueHandle<pw_core, pw_core_disconnect>;
using RegistryPtr = UniqueHandle<pw_registry, destroyProxy<pw_registry>>;
using StreamPtr = UniqueHandle<pw_stream, pw_stream_destroy>;
using PropertiesPtr = UniqueHandle<pw_properties, pw_properties_free>;

// Holds a thread loop's lock for a scope.
class ThreadLoopLock {
public:
    explicit ThreadLoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~ThreadLoopLock() { pw_thread_loop_unlock(loop_); }
    ThreadLoopLock(const ThreadLoopLock&) = delete;
    ThreadLoopLock& operator=(const ThreadLoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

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
