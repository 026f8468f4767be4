#pragma once
#include "pipewire/PipeWireCaptureHandles.h"

namespace quill::pwcapture {

// A connection to the PipeWire daemon on one loop: the context, the core and
// the registry, with a listener on the core and one on the registry. The
// listeners go first, then the registry, the core and the context; a thread
// loop that runs the connection is stopped before it goes.
class PipeWireConnection {
public:
    // Makes the context on `loop` and names its data thread "quill.pw.data".
    // Throws PlatformError when it cannot.
    explicit PipeWireConnection(pw_loop* loop);
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // Connects to the daemon and binds the registry, with `coreEvents` and
    // `registryEvents` called with `data`, then asks for a core sync: its
    // sequence number is returned, and the core's `done` event with it says
    // that every global of the registry has been announced. Throws
    // PlatformError when the daemon cannot be reached. On a thread loop, call
    // it with the loop's lock held.
    int connect(const pw_core_events& coreEvents, const pw_registry_events& registryEvents, void* data);

    pw_core* core() const { return core_.get(); }
    pw_registry* registry() const { return registry_.get(); }

private:
    ContextPtr context_;
    CorePtr core_;
    ListenerHook coreHook_;
    RegistryPtr registry_;
    ListenerHook registryHook_;
};

}  // namespace quill::pwcapture
